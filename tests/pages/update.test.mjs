// The update script: what each update step shows, what its button calls, and
// how it is drawn into a page's elements, run in node as a page loads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runScripts } from './scripts.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));

async function load() {
  const sent = [];
  const bridge = {
    invoke: (command, args) => { sent.push([command, args]); return Promise.resolve(null); },
    listen: () => () => {},
  };
  // A page whose window is hidden: a busy bar's fill is set moving, but no step is drawn.
  const document = { visibilityState: 'hidden', addEventListener: () => {}, removeEventListener: () => {} };
  const window = await runScripts(['shared.js', 'update.js'], { __TESSARIL_BRIDGE__: bridge, document });
  return { U: window.TessarilUpdate, sent };
}

const { U } = await load();
const offer = (download, more = {}) => ({
  phase: 'idle', update: { version: '2.4.0', url: 'https://tessaril.example/download' }, download, ...more,
});
const RESTARTS = 'Tessaril closes for a few seconds and starts again.';

test('the global and its members', async () => {
  const window = await runScripts(['shared.js', 'update.js'], {});
  assert.deepEqual(Object.keys(window).filter((k) => k !== 'window').sort(), ['Tessaril', 'TessarilUpdate']);
  assert.deepEqual(Object.keys(window.TessarilUpdate), ['view', 'draw', 'press', 'BUSY']);
  assert.deepEqual(plain(window.TessarilUpdate.BUSY), ['starting', 'recording', 'stopping']);
});

test('view by step', () => {
  // [snapshot, text, bar, action, button, extra]
  const rows = [
    [offer(undefined), 'A new version of Tessaril is available (2.4.0).', null, 'download', 'Download'],
    [offer({ state: 'none' }), 'A new version of Tessaril is available (2.4.0).', null, 'download', 'Download'],
    [offer({ state: 'odd' }), 'A new version of Tessaril is available (2.4.0).', null, 'download', 'Download'],
    [offer({ state: 'checking' }), 'Downloading Tessaril 2.4.0', 'busy', null, ''],
    [offer({ state: 'downloading', percent: 0 }), 'Downloading Tessaril 2.4.0: 0%', 0, null, ''],
    [offer({ state: 'downloading', percent: 57 }), 'Downloading Tessaril 2.4.0: 57%', 57, null, ''],
    [offer({ state: 'downloading', percent: null }), 'Downloading Tessaril 2.4.0', 'busy', null, ''],
    [offer({ state: 'downloading', percent: '5' }), 'Downloading Tessaril 2.4.0', 'busy', null, ''],
    [offer({ state: 'ready', version: '2.4.1' }, { auto_update: true }), 'Tessaril 2.4.1 is downloaded.', null,
      'install', 'Restart and update',
      { line: 'It updates by itself when the Tessaril window is closed and no call is on.', hint: RESTARTS }],
    [offer({ state: 'ready', version: '2.4.1' }, { auto_update: false }), 'Tessaril 2.4.1 is downloaded.', null,
      'install', 'Restart and update', { line: RESTARTS, hint: RESTARTS }],
    [offer({ state: 'ready', version: '2.4.1' }, { auto_update: null }), 'Tessaril 2.4.1 is downloaded.', null,
      'install', 'Restart and update', { line: RESTARTS, hint: RESTARTS }],
    [offer({ state: 'ready', version: '2.4.1' }), 'Tessaril 2.4.1 is downloaded.', null,
      'install', 'Restart and update', { line: RESTARTS, hint: RESTARTS }],
    [offer({ state: 'after_call', version: '2.4.0' }), 'Tessaril will update after your call.', null, null, ''],
    [offer({ state: 'installing', version: '2.4.0' }), 'Updating Tessaril. It starts again in a few seconds.', 'busy',
      null, ''],
    [offer({ state: 'website', opened: true }),
      'Tessaril could not download the update itself, so the download page is open in your browser.', null,
      'website', 'Open it again'],
    [offer({ state: 'website', opened: false }),
      'Tessaril could not download the update itself. Get it from the download page.', null,
      'website', 'Open the download page'],
    [offer({ state: 'failed', reason: 'the signature did not verify' }),
      'The update could not be installed: the signature did not verify', null, 'website', 'Open the download page',
      { kind: 'error' }],
    [offer({ state: 'ready', version: '2' }, { phase: 'detected' }), 'Tessaril 2 is downloaded.', null, 'install',
      'Restart and update', { line: RESTARTS, hint: RESTARTS }],
    [offer({ state: 'none' }, { phase: 'waiting' }), 'A new version of Tessaril is available (2.4.0).', null,
      'download', 'Download'],
  ];
  for (const [s, text, bar, action, button, extra = {}] of rows) {
    const v = plain(U.view(s));
    const what = JSON.stringify(s.download ?? null) + ' ' + s.phase;
    assert.deepEqual(
      { text: v.text, bar: v.bar, action: v.action, button: v.button, line: v.line, hint: v.hint, kind: v.kind },
      { text, bar, action, button, line: extra.line ?? null, hint: extra.hint ?? null, kind: extra.kind }, what);
  }
});

test('no notice: no snapshot, no offer, an empty version, or a busy phase', () => {
  const none = [
    undefined, null,
    { phase: 'idle', update: null, download: { state: 'ready', version: '2' } },
    { phase: 'idle', download: { state: 'ready', version: '2' } },
    { phase: 'idle', update: { version: '' } },
    { phase: 'idle', update: {} },
    ...['starting', 'recording', 'stopping'].map((phase) => offer({ state: 'ready', version: '2' }, { phase })),
  ];
  for (const s of none) assert.equal(U.view(s), null, JSON.stringify(s));
});

test('press sends the command of the step in the snapshot it is given, or nothing', async () => {
  const { U: u, sent } = await load();
  const steps = [
    [offer(undefined), 'download_update'],
    [offer({ state: 'ready', version: '2' }), 'install_update'],
    [offer({ state: 'website', opened: true }), 'open_update'],
    [offer({ state: 'failed', reason: 'x' }), 'open_update'],
    [offer({ state: 'after_call', version: '2' }), null],
    [offer({ state: 'checking' }), null],
    [offer({ state: 'downloading', percent: 3 }), null],
    [offer({ state: 'installing', version: '2' }), null],
    [offer({ state: 'ready', version: '2' }, { phase: 'recording' }), null],
    [null, null],
  ];
  for (const [s, command] of steps) {
    sent.length = 0;
    assert.equal(await u.press(s), command === null ? undefined : null);
    assert.deepEqual(sent, command === null ? [] : [[command, undefined]], JSON.stringify(s));
  }
  // A refusal reaches the page as the command's text.
  const refusing = await runScripts(['shared.js', 'update.js'], {
    __TESSARIL_BRIDGE__: { invoke: () => Promise.reject('No new version is known.'), listen: () => () => {} },
  });
  assert.equal(await refusing.TessarilUpdate.press(offer({ state: 'website' })).catch((e) => e), 'No new version is known.');
});

// Just enough of an element for draw.
function element(children = []) {
  const classes = new Set();
  return {
    textContent: 'old', title: 'old', style: { width: '12%' },
    firstElementChild: children[0] ?? null,
    classList: {
      add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c),
      toggle: (c, on) => { if (on) classes.add(c); else classes.delete(c); },
    },
    classes: () => [...classes].sort(),
  };
}

test('draw writes the notice into the page and leaves out what the page lacks', () => {
  const fill = element();
  const els = { box: element(), text: element(), line: element(), bar: element([fill]), button: element() };
  els.box.classList.add('error');

  let v = U.draw(offer({ state: 'downloading', percent: 40 }), els);
  assert.equal(v.text, 'Downloading Tessaril 2.4.0: 40%');
  assert.deepEqual(els.box.classes(), ['info']);
  assert.deepEqual([els.text.textContent, els.text.title], ['Downloading Tessaril 2.4.0: 40%', 'Downloading Tessaril 2.4.0: 40%']);
  assert.deepEqual([els.line.textContent, els.line.classes()], ['', ['hidden']]);
  assert.deepEqual([els.bar.classes(), fill.style.width], [[], '40%']);
  assert.deepEqual([els.button.textContent, els.button.title, els.button.classes()], ['', '', ['hidden']]);

  U.draw(offer({ state: 'checking' }), els);
  assert.deepEqual([els.bar.classes(), fill.style.width], [['busy'], '']);

  U.draw(offer({ state: 'ready', version: '2.5' }, { auto_update: true }), els);
  assert.deepEqual([els.line.textContent, els.line.classes()],
    ['It updates by itself when the Tessaril window is closed and no call is on.', []]);
  assert.deepEqual(els.bar.classes(), ['hidden']);
  assert.deepEqual([els.button.textContent, els.button.title, els.button.classes()], ['Restart and update', RESTARTS, []]);

  U.draw(offer({ state: 'failed', reason: 'disk full' }), els);
  assert.deepEqual(els.box.classes(), ['error']);
  assert.deepEqual([els.button.textContent, els.button.title], ['Open the download page', '']);

  assert.equal(U.draw(offer({ state: 'ready' }, { phase: 'recording' }), els), null);
  assert.deepEqual(els.box.classes(), ['error', 'hidden']);
  U.draw(offer(undefined), els);
  assert.deepEqual(els.box.classes(), ['info']);

  // The strip's elements: no line.
  const strip = { box: element(), text: element(), bar: element([element()]), button: element() };
  v = U.draw(offer({ state: 'ready', version: '3' }), strip);
  assert.equal(v.action, 'install');
  assert.equal(strip.button.title, RESTARTS);
});
