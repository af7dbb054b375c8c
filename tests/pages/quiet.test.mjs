// The strip and the panel stay up all day: while nothing changes they draw
// nothing (no endless animation, no animation-frame loop) but the pulses and
// busy signs, which move in steps of their own, ten a second at most, for as
// long as their state lasts; a snapshot that changes nothing writes no node,
// and their clocks and motions stand still while their window is hidden. Run
// in a real browser with the stand-in bridge and the fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, CLOCK_START } from './harness.mjs';
import { watch, hold, unwatch, countFrames, framesAsked, assertMoves, assertMovesAgain, assertSeen, assertStill, seen } from './motion.mjs';
import { SETTINGS as PANEL_SETTINGS, snapshot as panelSnapshot } from './panel_fixtures.mjs';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const STARTED = CLOCK_START.getTime() - 65_000;
const STRIP_SETTINGS = { auto_record: true, watch: ['teams', 'zoom', 'meet', 'webex'] };
const stripSnapshot = (more = {}) => ({
  phase: 'idle', signed_in: true, auto_record: true, calls: [], title: null, session_id: null, started_at: null,
  paused: false, muted: false, live: 'off', notice: null, last_report_url: null, update: null,
  download: { state: 'none' }, auto_update: true, notetaker: null, ...more,
});
const TEAMS = { app: 'teams', via: 'window', title: 'Weekly sync' };
const LINE = { speaker: 'Ana', text: 'Shall we start?' };

const PAGES = {
  'status.html': {
    snapshot: stripSnapshot,
    answers: { get_settings: STRIP_SETTINGS, get_state: stripSnapshot() },
  },
  'panel.html': {
    snapshot: panelSnapshot,
    answers: {
      get_settings: PANEL_SETTINGS, get_state: panelSnapshot(), list_microphones: [], 'event:emit': null,
      get_transcript: { session_id: null, lines: [], interim: null }, get_theme: false,
    },
  },
};

// The states a page shows for a long time, each as the changes to its snapshot.
const STATES = [
  ['watching', {}],
  ['signed out', { signed_in: false }],
  ['a call detected', { phase: 'detected', calls: [TEAMS] }],
  ['starting', { phase: 'starting' }],
  ['recording', { phase: 'recording', session_id: 's1', started_at: STARTED, live: 'on', levels: { mic: 0.1, meeting: 0.2 } }],
  ['recording, paused', { phase: 'recording', session_id: 's1', started_at: STARTED, paused: true }],
  ['recording, live minutes used up', { phase: 'recording', session_id: 's1', started_at: STARTED, live: 'used_up' }],
  ['saving', { phase: 'stopping', notice: { kind: 'info', text: 'Saving the recording.' } }],
  ['a notice and a report', { notice: { kind: 'warn', text: 'Your microphone is quiet.' }, last_report_url: '/history' }],
  ['an update downloading', { update: { version: '9.9.9', url: 'u' }, download: { state: 'downloading', percent: 40 } }],
  ['an update of unknown length', { update: { version: '9.9.9', url: 'u' }, download: { state: 'checking' } }],
];

async function open(file, answers = {}) {
  const p = await h.open(file, { answers: { ...PAGES[file].answers, ...answers } });
  await p.settleUntil(() => p.calls.some((c) => c.command === 'get_state' || c.failed));
  return p;
}

// Opens a page with its recorder's state in front (the panel keeps the tab
// last shown, Settings after an earlier test).
async function openInFront(file) {
  const p = await open(file);
  if (file === 'panel.html') {
    await p.page.click('#tabRecorder');
    await p.settle();
  }
  return p;
}

async function clean(p) {
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.close();
}

// What the style sheet goes on drawing by itself: the page's animations that
// never end or still run once the finite ones (a bar's width easing) are
// over. The style sheet's animations run on the browser's own time, which the
// fake clock leaves alone. (The stepped motions are no animations: they are
// written by a timer of the page's, on the fake clock.)
async function running(p) {
  await p.page.waitForTimeout(400);
  return p.page.evaluate(() => document.getAnimations()
    .filter((a) => a.playState === 'running' || a.effect?.getComputedTiming().iterations === Infinity)
    .map((a) => `${a.animationName ?? a.transitionProperty ?? 'an animation'} on ${a.effect?.target?.id || a.effect?.target?.getAttribute('class')}`));
}

for (const file of Object.keys(PAGES)) {
  test(`${file} runs no animation and asks for no frame while nothing changes`, async () => {
    const p = await open(file);
    await p.emit('live-line', LINE);
    for (const [name, more] of STATES) {
      await p.emit('recorder-state', PAGES[file].snapshot(more));
      await p.settle();
      assert.deepEqual(await running(p), [], `${name}: animations that go on`);
      await countFrames(p);
      await p.page.clock.runFor(1000);
      assert.equal(await framesAsked(p), 0, `${name}: animation frames asked for`);
    }
    await clean(p);
  });

  test(`${file}: a snapshot that changes nothing writes no node`, async () => {
    const p = await open(file);
    await p.emit('live-line', LINE);
    for (const [name, more] of STATES) {
      const s = PAGES[file].snapshot(more);
      await p.emit('recorder-state', s);
      await p.settle();
      await p.page.evaluate(() => {
        window.__mutations = [];
        window.__observer = new MutationObserver((records) => {
          for (const r of records) {
            const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
            window.__mutations.push(`${r.type} ${r.attributeName ?? ''} of #${node?.id || node?.className || node?.tagName}`);
          }
        });
        window.__observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await p.emit('recorder-state', structuredClone(s));
      // The strip shows the last line said; the panel would add a second line.
      if (file === 'status.html') await p.emit('live-line', { ...LINE });
      await p.settle();
      const written = await p.page.evaluate(() => {
        for (const r of window.__observer.takeRecords()) window.__mutations.push(`${r.type} of ${r.target.id}`);
        window.__observer.disconnect();
        return window.__mutations;
      });
      assert.deepEqual(written, [], `${name}: nodes written again`);
    }
    await clean(p);
  });

  test(`${file}: the clock stands still while the window is hidden and catches up when it shows`, async () => {
    const p = await open(file);
    await p.emit('recorder-state', PAGES[file].snapshot({ phase: 'recording', session_id: 's1', started_at: STARTED }));
    await p.settle();
    const shownTime = () => p.page.textContent('#timer');
    assert.equal(await shownTime(), '01:05');

    await seen(p, 'hidden');
    await p.page.evaluate(() => {
      window.__written = 0;
      new MutationObserver((r) => { window.__written += r.length; })
        .observe(document.getElementById('timer'), { subtree: true, childList: true, characterData: true });
    });
    await p.page.clock.runFor(5000);
    await p.settle();
    assert.equal(await p.page.evaluate(() => window.__written), 0, 'the clock ticked while hidden');
    assert.equal(await shownTime(), '01:05');

    await seen(p, 'visible');
    assert.equal(await shownTime(), '01:10', 'shown again, the time is caught up at once');
    await p.page.clock.runFor(1000);
    assert.equal(await shownTime(), '01:11');
    // One clock only: shown twice in a row, it still ticks once a second.
    await seen(p, 'visible');
    await p.page.clock.runFor(1000);
    assert.equal(await shownTime(), '01:12');
    await p.page.evaluate(() => { window.__written = 0; });
    await p.page.clock.runFor(1000);
    assert.equal(await p.page.evaluate(() => window.__written), 1);
    await clean(p);
  });
}

test('panel.html looks at the microphones only while Settings is in front in a shown window', async () => {
  const p = await open('panel.html');
  const asked = () => p.calls.filter((c) => c.command === 'list_microphones').length;
  await p.page.click('#tabSettings');
  await p.settle();
  let before = asked();
  await p.page.clock.runFor(10_000);
  await p.settle();
  assert.equal(asked(), before + 2, 'every 5 s while Settings is in front');

  await seen(p, 'hidden');
  before = asked();
  await p.page.clock.runFor(20_000);
  await p.settle();
  assert.equal(asked(), before, 'nothing while the window is hidden');
  await clean(p);
});

// The pulses and busy signs, each state held 5 s: [name, the snapshot's
// changes, the moving node on each page, how its motion is read, its period
// in ms, how it moves (for `assertMoves`), the snapshot's changes that end
// it]. The slide goes across in equal steps at the eighths of its path, so
// that some of the fill is in the bar at every frame.
const RECORDING = { phase: 'recording', session_id: 's1', started_at: STARTED, live: 'on', levels: { mic: 0.1, meeting: 0.2 } };
const PULSE = { shape: 'pulse' };
const SLIDE = { shape: 'across', linear: true, from: 1 / 8 };
const UNKNOWN_LENGTH = { update: { version: '9.9.9', url: 'u' }, download: { state: 'checking' } };
const MOVING = [
  ['a call detected: the dot pulses once a second', { phase: 'detected', app: 'teams', via: 'window', calls: [TEAMS] },
    { 'status.html': '#dot', 'panel.html': '#dot' }, 'scale', 1000, PULSE, {}],
  ['starting: the dot pulses once a second', { phase: 'starting' },
    { 'status.html': '#dot', 'panel.html': '#dot' }, 'scale', 1000, PULSE, {}],
  ['saving: the dot pulses once a second', { phase: 'stopping' },
    { 'status.html': '#dot', 'panel.html': '#dot' }, 'scale', 1000, PULSE, {}],
  ['recording: the dot pulses every 1.6 s', RECORDING,
    { 'status.html': '#dot', 'panel.html': '#dot' }, 'scale', 1600, PULSE, { ...RECORDING, paused: true }],
  ['recording: the live chip\'s dot pulses every 1.6 s', RECORDING,
    { 'panel.html': '#liveChip > i' }, 'scale', 1600, PULSE, { ...RECORDING, paused: true }],
  ['an update of unknown length: a third of a fill slides across every 1.3 s', UNKNOWN_LENGTH,
    { 'status.html': '#updBar > i', 'panel.html': '#updateBar > i' }, 'slide', 1300, SLIDE,
    { ...UNKNOWN_LENGTH, download: { state: 'downloading', percent: 40 } }],
];
// The writes a page makes by itself while its state lasts: the elapsed time.
const CLOCK = ['of #timer'];
const HOLD_MS = 5000;

// Lets the finite transitions of a change (a fill easing to its width) end;
// they run on the browser's own time.
const eased = (p) => p.page.waitForTimeout(300);
// Sets the system's motion preference ('reduce' or 'no-preference'); the
// page hears of it at its next frame, on the browser's time.
async function prefer(p, reducedMotion) {
  await p.page.emulateMedia({ reducedMotion });
  await eased(p);
}

for (const file of Object.keys(PAGES)) {
  for (const [name, more, nodes, read, period, motion, end] of MOVING) {
    const node = nodes[file];
    if (!node) continue;
    test(`${file}, ${name}, for as long as it lasts, in steps; still while hidden, under reduced motion and once over`, async () => {
      const p = await openInFront(file);
      await p.emit('live-line', LINE);
      const still = (what, ms, rest = read === 'slide' ? null : 0) => hold(p, ms)
        .then((steps) => assertStill(`${name}, ${what}`, steps, { allowed: CLOCK, rest }));
      // Under reduced motion the state draws still.
      await prefer(p, 'reduce');
      await p.emit('recorder-state', PAGES[file].snapshot(more));
      await eased(p);
      await watch(p, node, read);
      await still('under reduced motion', HOLD_MS);
      await unwatch(p);
      // Without it, it moves all along.
      await prefer(p, 'no-preference');
      await watch(p, node, read);
      const moving = await hold(p, HOLD_MS);
      if (read === 'slide') assertSeen(name, moving);
      assertMoves(name, moving, { period, ...motion });
      // Nothing is drawn while the window is hidden; shown again, it moves on.
      await seen(p, 'hidden');
      await still('hidden', HOLD_MS, null);
      await seen(p, 'visible');
      const again = await hold(p, 1000);
      if (read === 'slide') assertSeen(`${name}, shown again`, again);
      assertMovesAgain(`${name}, shown again`, again, { period });
      assert.equal(await framesAsked(p), 0, `${name}: animation frames asked for`);
      await unwatch(p);
      // Reduced motion asked for while it moves stops it at once.
      await prefer(p, 'reduce');
      await watch(p, node, read);
      await still('reduced motion asked for', HOLD_MS);
      await unwatch(p);
      await prefer(p, 'no-preference');
      // Once the state has ended nothing moves.
      await p.emit('recorder-state', PAGES[file].snapshot(end));
      await eased(p);
      await watch(p, node, read);
      await still('once over', HOLD_MS);
      assert.equal(await framesAsked(p), 0, `${name}, once over: animation frames asked for`);
      await unwatch(p);
      await clean(p);
    });
  }

  test(`${file}: nothing moves before the first snapshot`, async () => {
    const p = await open(file, { get_state: () => new Promise(() => {}) });
    await watch(p, '#dot', 'scale');
    assertStill('before the first snapshot', await hold(p, HOLD_MS));
    assert.equal(await framesAsked(p), 0);
    await unwatch(p);
    await clean(p);
  });
}
