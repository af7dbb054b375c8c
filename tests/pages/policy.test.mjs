// The security policy of the local pages, enforced by a real browser on pages
// packed and served exactly as the program's are.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, ORIGIN } from './harness.mjs';

let h;
before(async () => { h = await openHarness({ set: 'probe' }); });
after(async () => { await h?.close(); });

const color = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).color);
const nonceOf = (html) => /<style nonce="(\d+)">/.exec(html)?.[1];

test('a page with an inline script and a style element loads with no violation', async () => {
  const p = await h.open('probe.html', { answers: { probe_ping: (args) => ({ pong: args.n + 1 }) } });
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  assert.equal(await p.page.textContent('#out'), 'The inline script ran.');
  assert.equal(await color(p.page, '#styled'), 'rgb(1, 2, 3)');
  assert.equal(await color(p.page, '#sheet'), 'rgb(4, 5, 6)');
  assert.equal(await p.page.$eval('#seal', (e) => e.naturalWidth), 126);

  // The harness's bridge stand-in and fake clock, as the page tests use them.
  assert.deepEqual(p.calls, [{ command: 'probe_ping', args: { n: 1 } }]);
  assert.equal(await p.page.getAttribute('#out', 'data-answer'), '{"pong":2}');
  assert.equal(p.listeners('probe-event'), 1);
  await p.emit('probe-event', { x: 'y' });
  assert.equal(await p.page.getAttribute('#out', 'data-event'), '{"x":"y"}');
  assert.equal(await p.page.getAttribute('#out', 'data-later'), null);
  await p.page.clock.runFor(4999);
  assert.equal(await p.page.getAttribute('#out', 'data-later'), null);
  await p.page.clock.runFor(1);
  assert.equal(await p.page.getAttribute('#out', 'data-later'), 'yes');
  await p.page.close();
});

test('an unanswered command rejects with its text', async () => {
  const p = await h.open('probe.html', { answers: { probe_ping: () => { throw new Error('No ping today.'); } } });
  await p.settle();
  assert.equal(await p.page.getAttribute('#out', 'data-answer'), 'error: No ping today.');
  await p.page.close();
});

test('each serving carries its own fresh nonce, in the page and in its header alone', async () => {
  const p = await h.open('probe.html');
  await p.page.reload();
  await p.settle();
  const pages = h.served.filter((s) => s.path === '/probe.html').slice(-2);
  assert.equal(pages.length, 2);
  const [n1, n2] = pages.map((s) => nonceOf(s.body.toString('utf8')));
  assert.match(n1, /^\d+$/);
  assert.match(n2, /^\d+$/);
  assert.notEqual(n1, n2);
  const [c1, c2] = pages.map((s) => s.headers['Content-Security-Policy']);
  assert.ok(c1.includes(`'nonce-${n1}'`) && !c1.includes(`'nonce-${n2}'`));
  assert.ok(c2.includes(`'nonce-${n2}'`) && !c2.includes(`'nonce-${n1}'`));
  assert.deepEqual(p.violations, []);
  assert.equal(await color(p.page, '#styled'), 'rgb(1, 2, 3)');
  await p.page.close();
});

test('the same page with one byte of its inline script changed is refused', async () => {
  const p = await h.open('probe.html', {
    alter: (path, response) => {
      if (path !== '/probe.html') return response.body;
      const html = response.body.toString('utf8');
      const at = html.indexOf("'The inline script ran.'");
      assert.ok(at > 0);
      return Buffer.from(html.slice(0, at) + "'The inline script ran!'" + html.slice(at + 24), 'utf8');
    },
  });
  await p.settle();
  assert.equal(await p.page.textContent('#out'), 'The inline script has not run.');
  assert.equal(await color(p.page, '#styled'), 'rgb(1, 2, 3)');  // the style element still holds
  assert.deepEqual(p.violations.map((v) => `${v.directive} ${v.blocked}`), ['script-src-elem inline']);
  assert.deepEqual(p.calls, []);
  await p.page.close();
});

test('a page without an inline script admits none, and every style element gets its nonce', async () => {
  const p = await h.open('quiet.html');
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.equal(await color(p.page, '#first'), 'rgb(7, 8, 9)');
  assert.equal(await color(p.page, '#second'), 'rgb(10, 11, 12)');
  const header = h.served.findLast((s) => s.path === '/quiet.html').headers['Content-Security-Policy'];
  assert.equal(header.match(/'sha256-/g).length, 1);  // watch.js only
  assert.equal(header.match(/'nonce-/g).length, 2);
  await p.page.close();
});

test('what the policy refuses stays refused', async () => {
  const p = await h.open('refusals.html', { clock: false });
  await p.page.waitForFunction(() => Object.values(window.probeResults).every((v) => v !== 'pending'));
  await p.settle();
  const results = await p.page.evaluate(() => ({
    ...window.probeResults, handlerRan: window.handlerRan ?? false, linkRan: window.linkRan ?? false,
  }));
  assert.deepEqual(results, {
    eval: 'refused', function: 'refused', fetch: 'refused', remotePicture: 'refused',
    dataPicture: 'loaded', localPicture: 'loaded', handlerRan: false, linkRan: false,
  });
  assert.equal(await color(p.page, '#nonced'), 'rgb(1, 2, 3)');
  assert.equal(await color(p.page, '#attr'), 'rgb(0, 0, 0)');      // style attribute: not applied
  assert.equal(await color(p.page, '#added'), 'rgb(0, 0, 0)');     // script-made style element: refused
  assert.equal(await color(p.page, '#scripted'), 'rgb(6, 6, 6)');  // style property set by script: applied
  const directives = new Set(p.violations.map((v) => v.directive));
  for (const d of ['script-src', 'script-src-attr', 'script-src-elem', 'style-src-attr', 'style-src-elem',
    'connect-src', 'img-src']) {
    assert.ok(directives.has(d), `no ${d} violation in ${JSON.stringify(p.violations)}`);
  }
  await p.page.close();
});

test('no page of another origin may frame a local page', async () => {
  const other = 'http://other.localhost';
  const page = await h.context.newPage();
  await h.serveOn(page);
  await page.route(other + '/**', (route) => route.fulfill({
    contentType: 'text/html',
    body: route.request().url().endsWith('/inner.html')
      ? '<!DOCTYPE html><p id="out">inner</p>'
      : `<!DOCTYPE html><iframe src="${ORIGIN}/probe.html"></iframe><iframe src="${other}/inner.html"></iframe>`,
  }));
  const before = h.served.length;
  await page.goto(`${other}/frame.html`);
  await page.waitForLoadState('load');
  const texts = await Promise.all(page.mainFrame().childFrames().map((f) => f.evaluate(
    () => document.getElementById('out')?.textContent ?? null).catch(() => null)));
  // The local page was served, and the browser would not show it inside the frame;
  // the other origin's own page shows in the frame beside it.
  assert.ok(h.served.slice(before).some((s) => s.path === '/probe.html'));
  assert.deepEqual(texts, [null, 'inner']);
  await page.close();
});
