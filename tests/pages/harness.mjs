// The page harness: Debian's chromium driven by playwright-core, the pages
// served by the program's own asset server (tessaril_asset_pipe, built with
// the program) with the same security-policy header the program sends, a
// stand-in for the page bridge that records every call and answers it from
// the test, and the pages' timers on a fake clock.
//
//   const h = await openHarness({ set: 'probe' });
//   const p = await h.open('probe.html', { answers: { get_state: () => state } });
//   p.calls, p.violations, await p.emit('recorder-state', state), await p.page.clock.runFor(1000)
//   await h.close();
import { chromium } from 'playwright-core';
import { loadTable, check } from '../../permissions/check.mjs';
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

// The local origin as the browser sees it in these tests (a secure context, as
// the program's own scheme is).
export const ORIGIN = 'http://tessaril.localhost';

// The fake clock's time when a page opens.
export const CLOCK_START = new Date('2025-01-06T09:00:00Z');

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

// Where tests keep what they leave for people to look at (screenshots).
export async function outputDir() {
  const dir = process.env.TESSARIL_PAGE_OUTPUT ?? path.join(tmpdir(), 'tessaril-page-output');
  await mkdir(dir, { recursive: true });
  return dir;
}

// One running tessaril_asset_pipe; requests are answered in order.
class AssetPipe {
  constructor(set) {
    const tool = process.env.TESSARIL_ASSET_PIPE;
    if (!tool) throw new Error('TESSARIL_ASSET_PIPE names no asset server (run the page tests through ctest)');
    this.child = spawn(tool, ['--set', set], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.child.stdout.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.drain();
    });
    this.child.on('exit', () => {
      for (const w of this.waiting.splice(0)) w.reject(new Error('the asset server ended'));
    });
  }

  drain() {
    while (this.waiting.length) {
      const eol = this.buffer.indexOf(10);
      if (eol < 0) return;
      const head = JSON.parse(this.buffer.subarray(0, eol).toString('utf8'));
      if (this.buffer.length < eol + 1 + head.length) return;
      const body = Buffer.from(this.buffer.subarray(eol + 1, eol + 1 + head.length));
      this.buffer = this.buffer.subarray(eol + 1 + head.length);
      this.waiting.shift().resolve({
        status: head.status, contentType: head.content_type, headers: head.headers, body,
      });
    }
  }

  serve(requestPath) {
    if (requestPath.includes('\n')) throw new Error('a request path holds a line end');
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(requestPath + '\n');
    });
  }

  close() {
    this.child.stdin.end();
  }
}

// Who calls from each of the program's pages: the window and web view that
// show it. The stand-in grants and refuses as the program's permission table
// does (permissions/permissions.json); a page not named here, or opened with
// `caller: null`, is answered whatever it calls.
export const CALLERS = {
  'status.html': { window: 'main', webview: 'status' },
  'panel.html': { window: 'main', webview: 'panel' },
  'offline.html': { window: 'main', webview: 'offline' },
  'bar.html': { window: 'bar', webview: 'bar' },
  'capture.html': { window: 'capture', webview: 'capture' },
  'resume.html': { window: 'resume', webview: 'resume' },
};

// Runs in every page before its own scripts: the bridge stand-in and the
// violation watch. Playwright injects it outside the page's security policy.
// The stand-in has the program's bridge's shape: invoke, listen (handlers get
// {event, id, payload}; it gives the function that stops listening), emit,
// and the page's own window position.
function pageSide() {
  const listeners = new Map();
  let last = 0;
  const invoke = (command, args) =>
    window.__tessarilHarnessInvoke(command, args === undefined ? {} : args).then((r) => {
      if (r.ok) return r.value;
      throw r.error;
    });
  const bridge = {
    invoke,
    listen(event, handler) {
      const id = ++last;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      window.__tessarilHarnessListen(event, true);
      return () => {
        if (listeners.get(event)?.delete(id)) window.__tessarilHarnessListen(event, false);
      };
    },
    emit: (event, payload) => invoke('event:emit', { event, payload: payload === undefined ? null : payload }),
    window: Object.freeze({
      outerPosition: () => invoke('window:outer_position', {}),
      setPosition: (position) => invoke('window:set_position', { x: position?.x, y: position?.y }),
    }),
  };
  Object.defineProperty(window, '__TESSARIL_BRIDGE__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__tessarilHarnessEmit', {
    value: (event, payload) => {
      for (const [id, handler] of [...(listeners.get(event) ?? [])]) handler({ event, id, payload });
    },
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__tessarilHarnessViolation({
      directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample, policy: e.originalPolicy,
    });
  });
}

export async function openHarness({ set = 'embedded' } = {}) {
  const pipe = new AssetPipe(set);
  const permissions = await loadTable();
  const home = await mkdtemp(path.join(tmpdir(), 'tessaril-chromium-'));
  const profile = path.join(home, 'profile');
  // The browser gets a home of its own too (its crash reports, dconf), never the user's.
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local', 'share'),
  };
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TESSARIL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    env,
    viewport: { width: 900, height: 600 },
  });
  // Nothing leaves the machine: every address but the local origin is refused.
  await context.route('**/*', (route) => route.abort('blockedbyclient'));
  const served = [];

  // Answers the page's requests to `origin` from the asset server.
  const serveOn = (page, { alter, origin = ORIGIN } = {}) => page.route(origin + '/**', async (route) => {
    const requestPath = new URL(route.request().url()).pathname;
    const response = await pipe.serve(requestPath);
    const body = alter ? alter(requestPath, response) ?? response.body : response.body;
    served.push({ path: requestPath, status: response.status, headers: response.headers, body });
    await route.fulfill({
      status: response.status, contentType: response.contentType, headers: response.headers, body,
    });
  });

  return {
    context,
    served,
    serveOn,

    // Opens a page of the set. Options:
    //   answers: { command: value | (args) => value }; a thrown Error's message (or a
    //            thrown string) is the rejection text; an unanswered command is rejected
    //   clock:   false to keep the real clock (default: a fake one, paused at CLOCK_START)
    //   alter:   (path, response) => body; changes what is sent, header kept
    //   origin:  serve the set under another origin
    //   caller:  {window, webview} the page is shown in, checked against the
    //            permission table (default: CALLERS[file]; null: no check);
    //            a refused call (a refused listen too) is recorded with refused: true
    //   globals: { name: value } set on the window before any script of the page
    //            runs, as a page's host sets them
    async open(file, {
      answers = {}, clock = true, alter, origin = ORIGIN, caller = CALLERS[file] ?? null, globals = {},
    } = {}) {
      const page = await context.newPage();
      const calls = [];
      const violations = [];
      const listening = new Map();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));

      await serveOn(page, { alter, origin });
      const refusal = (key) => (caller ? check(permissions, key, { ...caller, page: 'local' }) : null);
      await page.exposeBinding('__tessarilHarnessInvoke', async (_source, command, args) => {
        const refused = refusal(command);
        if (refused !== null) {
          calls.push({ command, args, refused: true });
          return { ok: false, error: refused };
        }
        const call = { command, args };
        calls.push(call);
        // Kept out of the call's own fields, which tests compare whole.
        const failed = () => Object.defineProperty(call, 'failed', { value: true });
        const answer = answers[command];
        if (answer === undefined) {
          failed();
          return { ok: false, error: `Command ${command} is not answered by this test` };
        }
        try {
          return { ok: true, value: typeof answer === 'function' ? await answer(args) : answer };
        } catch (e) {
          failed();
          return { ok: false, error: e instanceof Error ? e.message : String(e) };
        }
      });
      const mayListen = refusal('event:listen') === null;
      await page.exposeBinding('__tessarilHarnessListen', (_source, event, on) => {
        if (mayListen) listening.set(event, (listening.get(event) ?? 0) + (on ? 1 : -1));
        // The program's bridge asks to listen as a call of its own, refused as any other.
        else if (on) calls.push({ command: 'event:listen', args: { event }, refused: true });
      });
      await page.exposeBinding('__tessarilHarnessViolation', (_source, v) => violations.push(v));
      await page.addInitScript(pageSide);
      if (Object.keys(globals).length) {
        await page.addInitScript((values) => Object.assign(window, values), globals);
      }
      if (clock) {
        // Time stands still from the start: a page's timers fire only when the test runs the clock.
        // Installed a little before the start, as the installed clock runs on until paused
        // and cannot be paused at a time it has already passed.
        await page.clock.install({ time: CLOCK_START - 60_000 });
        await page.clock.pauseAt(CLOCK_START);
      }
      const response = await page.goto(`${origin}/${file}`);

      return {
        page,
        response,
        calls,
        violations,
        errors,
        // How many handlers listen to `event` now.
        listeners: (event) => listening.get(event) ?? 0,
        // Sends a page event from native code; a page whose window may not listen hears nothing.
        emit: (event, payload) => (mayListen
          ? page.evaluate(([e, p]) => window.__tessarilHarnessEmit(e, p), [event, payload])
          : Promise.resolve()),
        // Lets queued events (violation reports, bridge answers) arrive.
        // (A message round trip, which the fake clock leaves alone, then a short real pause
        // for the bindings' messages to reach this side.)
        settle: async () => {
          await page.evaluate(() => new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
          }));
          await page.waitForTimeout(50);
        },
        // Settles again and again until `done()` holds or `limit` ms have passed (a loaded
        // machine can take longer than one settle for a chain of bridge calls); the test's
        // own checks then say what is missing.
        // `done` may be async (a check that reads the page): it is awaited, or its promise
        // would count as done at once.
        async settleUntil(done, limit = 15000) {
          const end = Date.now() + limit;
          do await this.settle(); while (!(await done()) && Date.now() < end);
          await this.settle();
        },
      };
    },

    async close() {
      await context.close();
      pipe.close();
      await rm(home, { recursive: true, force: true });
    },
  };
}
