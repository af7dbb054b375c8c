// The floating bar in a real browser, served as the program serves it, with
// the stand-in bridge (which answers the window commands and the two
// operations on the bar's own window) and the fake clock. The page sits in a
// viewport of the open window's size (582 × 64); the pointer leaves it by
// going below. Every test ends with no policy violation and no script error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHarness, outputDir, CLOCK_START } from './harness.mjs';
import { watch, hold, unwatch, framesAsked, assertMoves, assertMovesAgain, assertStill, seen } from './motion.mjs';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const NOW = CLOCK_START.getTime();
const STARTED = NOW - 65_000;
const ORB = [32, 32];  // the circle's centre in the page
const AWAY = [32, 200];  // below the window

const snapshot = (more = {}) => ({
  phase: 'recording', title: 'Weekly sync', session_id: 's-1', started_at: STARTED, ends_in: null, stream: 'live',
  levels: { mic: 0, meeting: 0 }, paused: false, muted: false, stop_armed: null, notice: null, notetaker_bar: true,
  notetaker: null, last_report_url: null, live_coaching: true, ...more,
});
const NT = { session: 'nt-1', since: NOW - 30_000, title: 'Board review' };
const ntSnapshot = (more = {}) => snapshot({
  phase: 'idle', title: null, session_id: null, started_at: null, notetaker: NT, ...more,
});
const ARMED_MS = 5000;
const over = (more = {}) => snapshot({ phase: 'idle', title: null, session_id: null, started_at: null, ...more });

// Opens the bar. `state`: the answer of get_state (default: none ever comes).
async function bar({ state, answers = {}, globals = {}, seal = false } = {}) {
  const p = await h.open('bar.html', {
    globals,
    answers: {
      get_theme: false, bar_seal: seal, get_state: state === undefined ? () => new Promise(() => {}) : state,
      bar_expand: null, bar_done: null, bar_dismiss: null, set_muted: null, set_paused: null, capture_screen: null,
      open_coach: null, open_portal: null, set_panel: null, stop_recording: null, end_notetaker: null,
      'window:outer_position': { x: 100, y: 200 }, 'window:set_position': null, ...answers,
    },
  });
  await p.page.setViewportSize({ width: 582, height: 64 });
  await p.settleUntil(() => p.calls.some((c) => c.command === 'get_state'));
  return p;
}

const sent = (p, command) => p.calls.filter((c) => c.command === command).map((c) => c.args);
const expands = (p) => sent(p, 'bar_expand');

async function clean(p) {
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.close();
}

async function draw(p, s) {
  await p.emit('recorder-state', s);
  await p.settle();
}

async function run(p, ms) {
  await p.page.clock.runFor(ms);
  await p.settle();
}

// Lets an open that was asked for finish: the answer of bar_expand, then the next frame.
async function opened(p) {
  await p.settleUntil(() => expands(p).some((a) => a.expanded));
  await run(p, 20);
  assert.equal(await isOpen(p), true);
}

const isOpen = (p) => p.page.evaluate(() => document.body.classList.contains('open'));

async function hoverOpen(p) {
  await p.page.mouse.move(...ORB);
  await run(p, 110);
  await opened(p);
}

// Everything the bar shows, read in one go.
function look(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    const button = (id) => (shown(id) ? {
      disabled: $(id).disabled, on: $(id).classList.contains('on'), armed: $(id).classList.contains('armed'),
      title: $(id).title,
    } : null);
    return {
      body: [...document.body.classList].sort().join(' '),
      dot: $('core').className,
      face: $('seal').dataset.face ?? null,
      title: $('title').textContent,
      warn: $('title').classList.contains('warn'),
      tip: $('title').title,
      orb: $('orb').title,
      time: shown('time') ? $('time').textContent : null,
      levels: shown('levels'),
      lvl: getComputedStyle(document.documentElement).getPropertyValue('--lvl').trim(),
      mute: button('mute'), pause: button('pause'), capture: button('capture'), coach: button('coach'),
      notes: button('notes'), stop: button('stop'), open: button('open'), hide: button('hide'),
    };
  });
}

test('load: faces written once, the seal only for exactly true, listening before asking, dark in either theme', async () => {
  const rows = [[true, true], ['true', false], [1, false], [null, false]];
  const failing = { bar_seal: () => { throw new Error('No seal today.'); } };
  for (const [answer, sealed] of [...rows, [failing, false]]) {
    const p = await bar(answer === failing ? { answers: failing } : { seal: answer });
    const v = await look(p);
    assert.equal(v.body, sealed ? 'has-seal' : '', JSON.stringify(answer));
    if (sealed) {
      await p.page.waitForFunction(() => [...document.images].every((i) => i.complete));
      assert.deepEqual(await p.page.$$eval('#seal img', (imgs) => imgs.map((i) => [
        i.dataset.face, new URL(i.src).pathname, i.alt, i.draggable, i.naturalWidth,
      ])), ['listening', 'sleepy', 'thinking', 'done', 'surprised'].map((f) => [f, `/seal/${f}.png`, '', false, 126]));
      assert.equal(v.face, 'thinking');  // the dot has no kind yet: the starting look
    } else {
      assert.equal(await p.page.$$eval('#seal img', (i) => i.length), 0);
    }
    await clean(p);
  }

  const p = await bar();
  assert.equal(await p.page.title(), 'Tessaril is recording');
  assert.deepEqual(p.calls.map((c) => c.command), ['get_theme', 'bar_seal', 'get_state']);
  assert.equal(p.listeners('recorder-state'), 1);
  const v = await look(p);
  assert.deepEqual([v.dot, v.title, v.time, v.levels, v.orb], ['core busy', 'Starting the recording…', null, false,
    'Tessaril is recording']);
  assert.equal(await p.page.textContent('#time'), '00:00');
  assert.deepEqual(await p.page.$$eval('#mute > span, #pause > span', (s) => s.map((e) => e.className)),
    ['when-off', 'when-on', 'when-off', 'when-on']);
  for (const id of ['lvMic', 'lvCall']) {
    assert.deepEqual(await p.page.$eval('#' + id, (m) => [...m.children].map((c) => c.tagName)), ['svg', 'I', 'I', 'I']);
  }
  assert.deepEqual([await p.page.getAttribute('#lvMic', 'title'), await p.page.getAttribute('#lvCall', 'title')],
    ['You (microphone)', 'The call (what this computer plays)']);
  await clean(p);

  // The portal's theme changes nothing here.
  const colours = [];
  for (const dark of [false, true]) {
    const t = await bar({ answers: { get_theme: dark }, state: snapshot() });
    assert.equal(await t.page.getAttribute('html', 'data-theme'), dark ? 'dark' : null);
    colours.push(await t.page.evaluate(() => ['bar', 'title', 'time'].map((id) => {
      const s = getComputedStyle(document.getElementById(id));
      return [s.backgroundColor, s.color];
    })));
    await clean(t);
  }
  assert.deepEqual(colours[0], colours[1]);
  assert.deepEqual(colours[0][0], ['rgba(18, 22, 20, 0.95)', 'rgba(255, 255, 255, 0.92)']);
});

test('the snapshot table: dot, titles, tooltips and buttons by state', async () => {
  const p = await bar({ state: snapshot() });
  const on = (title, more = {}) => ({ disabled: false, on: false, armed: false, title, ...more });
  const off = (title) => ({ disabled: true, on: false, armed: false, title });
  const MUTE = 'Leave your microphone out of the recording';
  const PAUSE = 'Pause the recording';
  const rows = [
    // [what, snapshot, expected]
    ['recording', snapshot(), {
      dot: 'core rec', title: 'Weekly sync', warn: false, tip: 'Weekly sync', orb: 'Tessaril is recording',
      time: '01:05', levels: true, body: '', mute: on(MUTE), pause: on(PAUSE), capture: on('Capture screen'),
      stop: on('Stop and save'), coach: on('Live coaching for this meeting'), notes: on('Notes and board for this meeting'),
    }],
    ['muted', snapshot({ muted: true }), {
      title: 'Weekly sync · your mic is left out', warn: false, orb: 'Recording (your microphone is left out)', body: 'muted',
      mute: on('Put your microphone back in the recording', { on: true }),
    }],
    ['paused', snapshot({ paused: true }), {
      dot: 'core paused', title: 'Paused · nothing is recorded', warn: true, orb: 'Paused', levels: false,
      pause: on('Resume the recording', { on: true }),
    }],
    ['call over, 0 s', snapshot({ ends_in: 0 }), { title: 'Call over? Saving in 0 s', warn: true }],
    ['reconnecting', snapshot({ stream: 'reconnecting' }), { title: 'Reconnecting… the audio is kept', warn: true }],
    ['no title', snapshot({ title: '' }), { title: 'Call', tip: '' }],
    ['no title, muted', snapshot({ title: undefined, muted: true }), { title: 'Call · your mic is left out', tip: '' }],
    ['no coaching', snapshot({ live_coaching: false }), { coach: null, notes: on('Notes and board for this meeting') }],
    ['starting', snapshot({ phase: 'starting', session_id: null }), {
      dot: 'core busy', title: 'Starting the recording…', warn: false, time: null, levels: false,
      mute: off(MUTE), pause: off(PAUSE), capture: off('Capture screen'), stop: off('Stop and save'), coach: null,
      notes: null,
    }],
    ['saving', snapshot({ phase: 'stopping' }), { dot: 'core busy', title: 'Saving…', time: null, stop: off('Stop and save') }],
  ];
  for (const [what, s, expected] of rows) {
    await draw(p, s);
    const v = await look(p);
    const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, v[k]]));
    assert.deepEqual(picked, expected, what);
    assert.deepEqual([v.open.title, v.hide.title], ['Open the live transcript in Tessaril',
      'Hide for this call (the recording goes on)'], what);
  }

  // Outside text stays text.
  const markup = 'Q3 <b>plan</b> <img src=x onerror="document.title=1">';
  await draw(p, snapshot({ title: markup }));
  const v = await look(p);
  assert.deepEqual([v.title, v.tip], [markup, markup]);
  assert.equal(await p.page.$$eval('#title *', (e) => e.length), 0);
  await draw(p, over({ notice: { kind: 'warn', text: '<i>Mic</i> was quiet', bar: false } }));
  assert.equal(await p.page.textContent('#title'), '<i>Mic</i> was quiet');
  assert.equal(await p.page.$$eval('#title *', (e) => e.length), 0);
  await clean(p);
});

test('buttons keep their nodes, and a snapshot that changes nothing writes nothing', async () => {
  const p = await bar({ state: snapshot() });
  await p.page.evaluate(() => {
    window.__kept = [...document.querySelectorAll('#bar button, #bar button *, #lvMic *, #lvCall *, #badge *')];
  });
  for (let i = 0; i < 10; i++) {
    await p.emit('recorder-state', snapshot({ muted: i % 2 === 0, paused: i % 3 === 0, levels: { mic: i / 10, meeting: 0.1 } }));
  }
  await p.settle();
  assert.equal(await p.page.evaluate(() => {
    const now = [...document.querySelectorAll('#bar button, #bar button *, #lvMic *, #lvCall *, #badge *')];
    return now.length === window.__kept.length && now.every((n, i) => n === window.__kept[i]);
  }), true);

  for (const s of [snapshot({ levels: { mic: 0.2, meeting: 0.1 }, muted: true }), snapshot({ phase: 'starting' }),
    ntSnapshot(), over()]) {
    await draw(p, s);
    await p.page.evaluate(() => {
      window.__mutations = [];
      window.__observer = new MutationObserver((records) => {
        for (const r of records) window.__mutations.push(`${r.type} ${r.attributeName ?? ''} of ${r.target.id || r.target.parentElement?.id}`);
      });
      window.__observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await draw(p, structuredClone(s));
    const written = await p.page.evaluate(() => {
      window.__observer.disconnect();
      return window.__mutations;
    });
    assert.deepEqual(written, [], s.phase);
  }
  await clean(p);
});

// The busy ring and the armed Stop move in steps of the page's own, ten a
// second at most, for as long as their state lasts; nothing else draws by
// itself (no endless animation, no frame asked for). Each state is held 5 s.
const HOLD_MS = 5000;
const CLOCK = ['of #time'];
const TURN = { period: 900, shape: 'across', linear: true };
const ARMED = { period: 1000, shape: 'pulse' };

test('the busy ring turns once every 0.9 s for as long as a recording starts or saves, and only then', async () => {
  // Before the first snapshot the ring stands still.
  const first = await bar();
  assert.equal((await look(first)).dot, 'core busy');
  await first.page.waitForTimeout(300);  // the bar's arrival ends
  await watch(first, '#core', 'turn');
  assertStill('before the first snapshot', await hold(first, HOLD_MS));
  assert.equal(await framesAsked(first), 0);
  await clean(first);

  const states = [snapshot({ levels: { mic: 0.3, meeting: 0.1 } }), snapshot({ paused: true }),
    snapshot({ phase: 'starting' }), snapshot({ phase: 'stopping' }), ntSnapshot(), snapshot(), over(),
    snapshot({ phase: 'stopping' }), snapshot({ phase: 'starting' }), snapshot()];
  // The plain dot turns; the seal's small ring, even all round, and any ring under reduced motion do not.
  for (const [which, seal, reduced] of [['the dot', false, false], ['the seal', true, false],
    ['reduced motion', false, true]]) {
    const p = await bar({ state: snapshot(), seal });
    if (reduced) await p.page.emulateMedia({ reducedMotion: 'reduce' });
    let before = null;
    for (const s of states) {
      await draw(p, s);
      // What the change itself starts ends first: an opening's next frame, then
      // the finite transitions (the pill's width, the dot's size).
      await run(p, 300);
      await p.page.waitForTimeout(300);
      const busy = (s.phase === 'starting' || s.phase === 'stopping') && !seal && !reduced;
      const name = `${which}, ${s.phase}${before ? ` after ${before}` : ''}`;
      await watch(p, '#core', 'turn');
      // The end is held until just before the bar departs.
      const steps = await hold(p, s.phase === 'idle' && !s.notetaker ? 2000 : HOLD_MS);
      if (busy) assertMoves(name, steps, TURN);
      else assertStill(name, steps, { allowed: CLOCK, rest: null });
      assert.equal(await framesAsked(p), 0, `${name}: animation frames asked for`);
      await unwatch(p);
      before = s.phase;
    }
    if (!seal && !reduced) {
      // Nothing ticks or turns while the window is hidden; shown again, the ring turns on.
      await draw(p, snapshot({ phase: 'stopping' }));
      await seen(p, 'hidden');
      await watch(p, '#core', 'turn');
      assertStill('hidden', await hold(p, HOLD_MS), { rest: null });
      await seen(p, 'visible');
      assertMovesAgain('shown again', await hold(p, 1000), TURN);
      await unwatch(p);
      await draw(p, snapshot());
      await seen(p, 'hidden');
      const shown = await p.page.textContent('#time');
      await run(p, 5000);
      assert.equal(await p.page.textContent('#time'), shown);
    }
    await clean(p);
  }
});

test('the armed Stop\'s ring swells and shrinks once a second while a first press waits, and then holds still', async () => {
  for (const [which, options, reduced] of [['the dot', {}, false], ['the seal', { seal: true }, false],
    ['reduced motion', {}, true]]) {
    const p = await bar({ state: ntSnapshot(), ...options });
    if (reduced) await p.page.emulateMedia({ reducedMotion: 'reduce' });
    await opened(p);
    await p.page.waitForTimeout(300);
    await p.page.click('#stop');
    await p.settle();
    assert.equal((await look(p)).stop.armed, true);
    await watch(p, '#stop', 'ring');
    // The first press waits 5 s.
    const waiting = await hold(p, ARMED_MS - 100);
    if (reduced) assertStill(`${which}, armed`, waiting, { allowed: CLOCK, rest: 0 });
    else assertMoves(`${which}, armed`, waiting, ARMED);
    await hold(p, 100);
    assert.equal((await look(p)).stop.armed, false, `${which}: the press has lapsed`);
    // Until the arrival's news ends and the bar closes.
    assertStill(`${which}, lapsed`, await hold(p, 1500), { allowed: [...CLOCK, 'of #title', 'of #stop'], rest: 0 });
    assert.equal(await framesAsked(p), 0, `${which}: animation frames asked for`);
    await unwatch(p);
    await clean(p);
  }
});

test('the clock: the elapsed time at once, then each second; the notetaker\'s from its start', async () => {
  const p = await bar({ state: snapshot() });
  assert.equal((await look(p)).time, '01:05');
  await run(p, 999);
  assert.equal((await look(p)).time, '01:05');
  await run(p, 1);
  assert.equal((await look(p)).time, '01:06');
  await run(p, 1000);
  assert.equal((await look(p)).time, '01:07');
  // Handed to the notetaker, the time runs on from the notetaker's start.
  await draw(p, ntSnapshot());
  assert.equal((await look(p)).time, '01:07');  // drawn again at the next tick
  await run(p, 1000);
  assert.equal((await look(p)).time, '00:33');
  await draw(p, ntSnapshot({ notetaker: { ...NT, since: null } }));
  assert.equal((await look(p)).time, null);
  await clean(p);
});

test('hover: opens after 110 ms, closes 450 ms after leaving and 200 ms after the pill shrinks; the side follows the screen', async () => {
  const p = await bar({ state: snapshot() });
  await p.page.mouse.move(...ORB);
  await run(p, 109);
  assert.deepEqual(expands(p), []);
  await run(p, 1);
  await opened(p);
  assert.deepEqual(expands(p), [{ expanded: true, left: false }]);
  assert.equal((await look(p)).body, 'open');

  // Away and back within 450 ms: still open.
  await p.page.mouse.move(...AWAY);
  await run(p, 449);
  await p.page.mouse.move(...ORB);
  await run(p, 1000);
  assert.equal(expands(p).length, 1);
  assert.equal(await isOpen(p), true);

  await p.page.mouse.move(...AWAY);
  await run(p, 450);
  assert.equal(await isOpen(p), false);  // the pill shrinks at once ...
  assert.equal(expands(p).length, 1);
  await run(p, 199);
  assert.equal(expands(p).length, 1);
  await run(p, 1);
  await p.settleUntil(() => expands(p).length === 2);
  assert.deepEqual(expands(p)[1], { expanded: false, left: false });  // ... and the window 200 ms later

  // A hover shorter than 110 ms opens nothing.
  await p.page.mouse.move(...ORB);
  await run(p, 100);
  await p.page.mouse.move(...AWAY);
  await run(p, 1000);
  assert.equal(expands(p).length, 2);
  await clean(p);

  // Resting right of the screen's middle, it opens to the left.
  const r = await bar({ state: snapshot(), globals: { screenX: 1500, screen: { availLeft: 0, availWidth: 1920 } } });
  await hoverOpen(r);
  assert.deepEqual(expands(r), [{ expanded: true, left: true }]);
  assert.equal((await look(r)).body, 'left open');
  // The circle stays at the window's right end.
  const [orbBox, barBox] = [await r.page.locator('#orb').boundingBox(), await r.page.locator('#bar').boundingBox()];
  assert.ok(orbBox.x + orbBox.width > barBox.x + barBox.width - 2, 'the circle at the right end');
  await clean(r);
});

test('the pictures of the bar at rest and open', async () => {
  const p = await bar({ state: snapshot({ levels: { mic: 0.3, meeting: 0.12 } }) });
  const dir = await outputDir();
  await p.page.waitForTimeout(300);
  await p.page.screenshot({ path: path.join(dir, 'bar-rest.png'), clip: { x: 0, y: 0, width: 64, height: 64 } });
  await hoverOpen(p);
  await p.page.waitForTimeout(400);
  const file = path.join(dir, 'bar-open.png');
  await p.page.screenshot({ path: file });
  console.log(`screenshots: ${path.join(dir, 'bar-rest.png')} ${file}`);
  const width = await p.page.$eval('#bar', (b) => b.getBoundingClientRect().width);
  assert.equal(width, 582 - 16);
  await clean(p);
});

test('a close in its 200 ms wait turns back when something to say comes; the record shortcut holds the bar open', async () => {
  const p = await bar({ state: snapshot() });
  await hoverOpen(p);
  await p.page.mouse.move(...AWAY);
  await run(p, 450);
  await draw(p, snapshot({ stop_armed: 'Press the shortcut again to stop' }));
  await run(p, 200);
  assert.equal(await isOpen(p), true);
  assert.equal(expands(p).length, 1);
  let v = await look(p);
  assert.deepEqual([v.title, v.warn, v.tip], ['Press the shortcut again to stop', true, 'Weekly sync']);
  await run(p, 2000);  // held whatever the pointer does
  assert.equal(await isOpen(p), true);

  // The words go: the hold goes, and the bar closes with the pointer away.
  await draw(p, snapshot());
  await run(p, 200);
  await p.settleUntil(() => expands(p).length === 2);
  assert.deepEqual(expands(p)[1], { expanded: false, left: false });
  await clean(p);

  // Without the pointer, the shortcut's first press opens the bar.
  const q = await bar({ state: snapshot() });
  await draw(q, snapshot({ stop_armed: 'Press again to stop' }));
  await opened(q);
  v = await look(q);
  assert.deepEqual([v.title, v.warn], ['Press again to stop', true]);
  await clean(q);

  // Something to say while the window is already shrinking: once it has, it opens again.
  let shrunk;
  const r = await bar({
    state: snapshot(),
    answers: { bar_expand: (a) => (a.expanded ? null : new Promise((resolve) => { shrunk = resolve; })) },
  });
  await hoverOpen(r);
  await r.page.mouse.move(...AWAY);
  await run(r, 650);
  await r.settleUntil(() => expands(r).length === 2);
  await draw(r, snapshot({ stop_armed: 'Press again to stop' }));
  assert.equal(expands(r).length, 2);
  shrunk(null);
  await r.settleUntil(() => expands(r).length === 3);
  assert.deepEqual(expands(r)[2], { expanded: true, left: false });
  await clean(r);
});

test('one opening or closing at a time: what is asked while one is under way is done once it has ended', async () => {
  // The window's answers wait until the test gives them, as on a loaded machine.
  const waiting = [];
  const answers = { bar_expand: () => new Promise((resolve) => { waiting.push(resolve); }) };
  const answer = async (p) => {
    waiting.shift()(null);
    await p.settle();
  };

  // A tap on the circle while the window opens, then the pointer leaves:
  // the opening is not started again, and once it has ended the bar closes.
  const p = await bar({ state: snapshot(), answers });
  await p.page.mouse.move(...ORB);
  await run(p, 110);
  await p.settleUntil(() => expands(p).length === 1);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await run(p, 50);
  await p.page.mouse.move(...AWAY);
  await run(p, 450);
  assert.deepEqual(expands(p), [{ expanded: true, left: false }], 'asked again while under way');
  await answer(p);
  await run(p, 200);
  await p.settleUntil(() => expands(p).length === 2);
  assert.deepEqual(expands(p)[1], { expanded: false, left: false });
  await answer(p);
  assert.equal(await isOpen(p), false);
  // And the next hover opens it.
  await p.page.mouse.move(...ORB);
  await run(p, 110);
  await p.settleUntil(() => expands(p).length === 3);
  assert.deepEqual(expands(p)[2], { expanded: true, left: false });
  await answer(p);
  await run(p, 20);
  assert.equal(await isOpen(p), true);
  await clean(p);

  // The pointer back while the window shrinks: once it has, it opens again.
  const q = await bar({ state: snapshot(), answers });
  await q.page.mouse.move(...ORB);
  await run(q, 110);
  await q.settleUntil(() => expands(q).length === 1);
  await answer(q);
  await q.page.mouse.move(...AWAY);
  await run(q, 650);
  await q.settleUntil(() => expands(q).length === 2);
  await q.page.mouse.move(...ORB);
  await run(q, 110);
  assert.equal(expands(q).length, 2, 'an opening started while the window shrinks');
  await answer(q);
  await q.settleUntil(() => expands(q).length === 3);
  assert.deepEqual(expands(q)[2], { expanded: true, left: false });
  await answer(q);
  await clean(q);
});

test('drag and tap: 3 px is a tap, 4 px drags at most once a frame; before the position is known moves are ignored', async () => {
  const p = await bar({ state: snapshot(), globals: { devicePixelRatio: 2 } });
  const moves = () => sent(p, 'window:set_position');
  // 3 px and back on the circle: a tap, which opens the bar.
  await p.page.mouse.move(...ORB);
  await p.page.mouse.down();
  await p.settleUntil(() => sent(p, 'window:outer_position').length === 1);
  await p.page.mouse.move(ORB[0] + 2, ORB[1] + 1);
  await run(p, 20);
  assert.deepEqual(moves(), []);
  await p.page.mouse.up();
  await opened(p);

  // 4 px: the window follows, in physical pixels, once per frame with the latest target.
  await p.page.mouse.move(...ORB);
  await p.page.mouse.down();
  await p.settleUntil(() => sent(p, 'window:outer_position').length === 2);
  await p.page.mouse.move(ORB[0] + 3, ORB[1] + 1);
  await p.page.mouse.move(ORB[0] + 10, ORB[1] + 4);
  await p.page.mouse.move(ORB[0] + 20, ORB[1] - 5);
  await p.settle();
  assert.deepEqual(moves(), []);
  await run(p, 17);
  assert.deepEqual(moves(), [{ x: 140, y: 190 }]);
  await run(p, 100);
  assert.equal(moves().length, 1);  // no frame without a new target
  await p.page.mouse.move(ORB[0] + 25, ORB[1] - 5);
  await run(p, 17);
  assert.deepEqual(moves()[1], { x: 150, y: 190 });
  // Back on the circle and released: a drag, not a tap; the bar stays open.
  await p.page.mouse.move(...ORB);
  await p.page.mouse.up();
  await run(p, 17);
  assert.equal(await isOpen(p), true);
  assert.equal(expands(p).length, 1);

  // A press on a button drags nothing.
  const asked = sent(p, 'window:outer_position').length;
  await p.page.mouse.move(...(await centre(p, '#open')));
  await p.page.mouse.down();
  await p.page.mouse.move(400, 40);
  await p.page.mouse.up();
  await run(p, 17);
  assert.equal(sent(p, 'window:outer_position').length, asked);
  await clean(p);

  // The position never answers: moves do nothing, and the release on the circle is still a tap.
  const q = await bar({ state: snapshot(), answers: { 'window:outer_position': () => new Promise(() => {}) } });
  await q.page.mouse.move(...ORB);
  await q.page.mouse.down();
  await q.page.mouse.move(ORB[0] + 15, ORB[1]);
  await run(q, 17);
  await q.page.mouse.move(...ORB);
  await q.page.mouse.up();
  await opened(q);
  assert.deepEqual(sent(q, 'window:set_position'), []);
  // A tap on the open circle closes it, even while something holds it open.
  await draw(q, snapshot({ stop_armed: 'Press again to stop' }));
  await q.page.mouse.down();
  await q.page.mouse.up();
  await run(q, 200);
  await q.settleUntil(() => expands(q).length === 2);
  assert.deepEqual(expands(q)[1], { expanded: false, left: false });
  await clean(q);
});

const centre = async (p, selector) => {
  const b = await p.page.locator(selector).boundingBox();
  return [b.x + b.width / 2, b.y + b.height / 2];
};

test('the buttons\' commands; Mute and Pause send true before any snapshot', async () => {
  const none = await bar();
  await hoverOpen(none);
  await none.page.$eval('#mute', (b) => { b.classList.remove('hidden'); b.disabled = false; });
  await none.page.$eval('#pause', (b) => { b.classList.remove('hidden'); b.disabled = false; });
  await none.page.click('#mute');
  await none.page.click('#pause');
  await none.settle();
  assert.deepEqual([sent(none, 'set_muted'), sent(none, 'set_paused')], [[{ muted: true }], [{ paused: true }]]);
  await clean(none);

  const p = await bar({ state: snapshot({ muted: true }) });
  await hoverOpen(p);
  const press = async (id) => {
    const count = p.calls.length;
    await p.page.click('#' + id);
    await p.settleUntil(() => p.calls.length > count);
    return p.calls.slice(count);
  };
  assert.deepEqual(await press('mute'), [{ command: 'set_muted', args: { muted: false } }]);
  assert.deepEqual(await press('pause'), [{ command: 'set_paused', args: { paused: true } }]);
  assert.deepEqual(await press('capture'), [{ command: 'capture_screen', args: {} }]);
  assert.deepEqual(await press('coach'), [{ command: 'open_coach', args: {} }]);
  assert.deepEqual(await press('notes'), [{ command: 'open_portal', args: { path: '/post-meeting/s-1/space' } }]);
  assert.deepEqual(await press('open'), [{ command: 'set_panel', args: { open: true } }]);
  assert.deepEqual(await press('stop'), [{ command: 'stop_recording', args: {} }]);
  assert.deepEqual(await press('hide'), [{ command: 'bar_dismiss', args: {} }]);
  // Open on the notetaker's bar and after the end.
  await draw(p, ntSnapshot({ notetaker: { ...NT, session: 'nt/1' } }));
  assert.deepEqual(await press('open'), [{ command: 'open_portal', args: { path: '/post-meeting/nt%2F1' } }]);
  await draw(p, over({ last_report_url: '/post-meeting/s-1' }));
  assert.deepEqual(await press('open'), [{ command: 'open_portal', args: { path: '/post-meeting/s-1' } }]);
  await draw(p, over());
  assert.deepEqual(await press('open'), [{ command: 'open_portal', args: { path: null } }]);
  await clean(p);
});

test('the notetaker\'s Stop: armed 5 s, a second press within 600 ms is the same gesture, a failure shows 6 s', async () => {
  const failures = [];
  let answered = null;  // while set, end_notetaker answers only when it resolves
  const p = await bar({
    state: ntSnapshot(),
    answers: {
      end_notetaker: async () => {
        const f = failures.shift();
        if (f !== undefined) throw f;
        await answered;
        return null;
      },
    },
  });
  await opened(p);  // arriving opens it for 7 s
  let v = await look(p);
  assert.deepEqual([v.dot, v.title, v.orb, v.mute, v.pause], ['core rec', 'Notetaker · Board review',
    'Your notetaker is recording', null, null]);
  assert.deepEqual(v.stop, { disabled: false, on: false, armed: false, title: 'Stop your notetaker (it leaves the call)' });
  assert.deepEqual([v.open.title, v.hide.title], ['Open this meeting in Tessaril',
    'Hide for this meeting (your notetaker goes on recording)']);

  const stop = () => p.page.click('#stop');
  await stop();
  await p.settle();
  v = await look(p);
  assert.deepEqual([v.title, v.warn, v.stop.armed, v.stop.title], [
    'Press Stop again to stop your notetaker. It leaves the call.', true, true, 'Press again to stop your notetaker']);
  await run(p, 599);
  await stop();
  await p.settle();
  assert.deepEqual(sent(p, 'end_notetaker'), []);
  assert.equal((await look(p)).stop.armed, true);
  // After 5 s the first press has lapsed; a press then only asks again.
  await run(p, 5000 - 599);
  v = await look(p);
  assert.deepEqual([v.title, v.stop.armed], ['Notetaker · Board review', false]);
  await stop();
  await run(p, 600);
  failures.push(new Error('The service said no.'));
  await stop();
  await p.settle();
  assert.deepEqual(sent(p, 'end_notetaker'), [{ session: 'nt-1' }]);
  await p.settleUntil(() => p.calls.filter((c) => c.command === 'end_notetaker' && c.failed).length === 1);
  v = await look(p);
  assert.deepEqual([v.title, v.warn, v.stop.disabled, v.capture.disabled], ['The service said no.', true, false, false]);
  await run(p, 5999);
  assert.equal((await look(p)).title, 'The service said no.');
  await run(p, 1);
  assert.equal((await look(p)).title, 'Notetaker · Board review');

  // An error without words says the fallback; a new first press clears it at once.
  failures.push(new Error(''));
  await stop();
  await run(p, 600);
  await stop();
  await p.settleUntil(() => p.calls.filter((c) => c.command === 'end_notetaker' && c.failed).length === 2);
  assert.equal((await look(p)).title, 'Your notetaker could not be stopped.');
  await stop();
  await p.settle();
  assert.equal((await look(p)).title, 'Press Stop again to stop your notetaker. It leaves the call.');

  // Confirmed: "Stopping…" with Capture and Stop disabled until the snapshots say.
  let answer;
  answered = new Promise((resolve) => { answer = resolve; });
  await run(p, 600);
  const calls = sent(p, 'end_notetaker').length;
  await stop();
  await p.settleUntil(() => sent(p, 'end_notetaker').length === calls + 1);
  v = await look(p);
  assert.deepEqual([v.title, v.capture.disabled, v.stop.disabled], ['Stopping your notetaker…', true, true]);
  answer();
  await p.settle();
  assert.equal((await look(p)).title, 'Stopping your notetaker…');  // until the snapshots say
  // The notetaker leaves the snapshots; the recorder's notice tells how it ended.
  await draw(p, over({ notice: { kind: 'info', text: 'Your notetaker left the call.', bar: true } }));
  v = await look(p);
  assert.deepEqual([v.dot, v.title, v.warn], ['core done', 'Your notetaker left the call.', false]);
  await run(p, 7000);
  assert.match((await look(p)).body, /leaving/);
  await run(p, 280);
  assert.equal(sent(p, 'bar_done').length, 1);
  await clean(p);
});

test('the notetaker\'s arrival and news: an old notice is not told, the hand-over\'s is; gone unstopped, it leaves in 0.3 s', async () => {
  const notice = { kind: 'warn', text: 'Your last call was too short to keep.', bar: false };
  // A bar made while an older call's notice stands opens for 7 s without telling it.
  const p = await bar({ state: ntSnapshot({ notice }) });
  await opened(p);  // 20 ms
  assert.equal((await look(p)).title, 'Notetaker · Board review');
  await run(p, 6979);
  assert.equal(await isOpen(p), true);
  await run(p, 1);  // released, and the pointer is away
  assert.equal(await isOpen(p), false);
  await run(p, 200);
  await p.settleUntil(() => expands(p).length === 2);
  // Fresh news opens it again and is told for 7 s.
  const news = { kind: 'info', text: 'Your notetaker is in the call.', bar: true };
  await draw(p, ntSnapshot({ notice: news }));
  await p.settleUntil(() => expands(p).length === 3);
  let v = await look(p);
  assert.deepEqual([v.title, v.warn, v.tip], [news.text, false, news.text]);
  await run(p, 7000);
  assert.equal((await look(p)).title, 'Notetaker · Board review');

  // The notetaker's meeting ends elsewhere: the bar goes in 0.3 s saying nothing.
  await draw(p, over({ notice: { kind: 'warn', text: 'Something to say', bar: true } }));
  v = await look(p);
  assert.deepEqual([v.title, v.time, v.stop, v.capture], ['Notetaker · Board review', null, null, null]);
  await run(p, 299);
  assert.doesNotMatch((await look(p)).body, /leaving/);
  await run(p, 1);
  assert.match((await look(p)).body, /leaving/);
  await run(p, 280);
  assert.equal(sent(p, 'bar_done').length, 1);
  await clean(p);

  // A bar that lived through this computer's recording tells the notice on arrival.
  const q = await bar({ state: snapshot() });
  await draw(q, ntSnapshot({ notice }));
  await opened(q);
  v = await look(q);
  assert.deepEqual([v.title, v.warn], [notice.text, true]);
  // With the switch off the notetaker does not count: the bar goes in 0.3 s.
  await draw(q, ntSnapshot({ notice, notetaker_bar: false }));
  await run(q, 300);
  assert.match((await look(q)).body, /leaving/);
  await clean(q);
});

test('departures: saved 2.6 s, a notice 2.6 s, news 7 s open, bar_done 280 ms after the fade; a new recording stays', async () => {
  const p = await bar({ state: snapshot() });
  await draw(p, over());
  let v = await look(p);
  assert.deepEqual([v.dot, v.title, v.warn], ['core done', 'Saved · the report is on its way', false]);
  await run(p, 1000);
  await draw(p, over());  // a second request keeps the first time
  await run(p, 1599);
  assert.doesNotMatch((await look(p)).body, /leaving/);
  await run(p, 1);
  assert.match((await look(p)).body, /leaving/);
  await run(p, 279);
  assert.deepEqual(sent(p, 'bar_done'), []);
  await run(p, 1);
  assert.deepEqual(sent(p, 'bar_done'), [{}]);
  await clean(p);

  // A recording that starts again during the delay keeps the bar.
  const q = await bar({ state: snapshot() });
  await draw(q, over());
  await run(q, 2000);
  await draw(q, snapshot({ phase: 'starting' }));
  await run(q, 10_000);
  assert.doesNotMatch((await look(q)).body, /leaving/);
  assert.deepEqual(sent(q, 'bar_done'), []);
  // ... and during the fade: the fade is undone; the bar_done on its way still goes.
  await draw(q, over());
  await run(q, 2600 + 100);
  await draw(q, snapshot());
  assert.doesNotMatch((await look(q)).body, /leaving/);
  await run(q, 180);
  assert.equal(sent(q, 'bar_done').length, 1);
  await clean(q);

  // Nothing recorded here: the notice's words, else "Not recording".
  const r = await bar({ state: over({ notice: { kind: 'info', text: 'Saved earlier.', bar: false } }) });
  assert.equal((await look(r)).title, 'Saved earlier.');
  await clean(r);
  const s = await bar({ state: over() });
  assert.equal((await look(s)).title, 'Not recording');
  await clean(s);

  // A warning: open without the pointer, amber, 7 s.
  const w = await bar({ state: snapshot(), seal: true });
  await draw(w, over({ notice: { kind: 'warn', text: 'The call was too short to keep.', bar: false } }));
  await opened(w);  // 20 ms
  v = await look(w);
  assert.deepEqual([v.dot, v.face, v.title, v.warn], ['core warn', 'surprised', 'The call was too short to keep.', true]);
  await w.page.mouse.move(...ORB);
  await w.page.mouse.move(...AWAY);
  await run(w, 6979);
  assert.equal(await isOpen(w), true);  // held open against the pointer
  assert.doesNotMatch((await look(w)).body, /leaving/);
  await run(w, 1);
  assert.match((await look(w)).body, /leaving/);
  await run(w, 280);
  assert.equal(sent(w, 'bar_done').length, 1);
  await clean(w);
});

test('meters and glow: three times the raw level, on above 0.06, bars 3 + 12 × level × wobble', async () => {
  const p = await bar({ state: snapshot() });
  const heights = (level) => [0, 1, 2].map((i) => `${3 + Math.round(12 * level * (0.55 + 0.45 * Math.abs(Math.sin(NOW / 160 + 1.7 * i))))}px`);
  const meters = () => p.page.evaluate(() => ['lvMic', 'lvCall'].map((id) => {
    const m = document.getElementById(id);
    return [m.classList.contains('on'), ...[...m.querySelectorAll('i')].map((i) => i.style.height)];
  }));
  const rows = [
    // [levels, mic meter, call meter, glow]
    [{ mic: 0.02, meeting: 0 }, [false, ...heights(0.06)], [false, '3px', '3px', '3px'], '0.06'],
    [{ mic: 0.1, meeting: 0.5 }, [true, ...heights(0.30000000000000004)], [true, ...heights(1)], '1.00'],
    [{ mic: 1 / 3 }, [true, ...heights(1)], [false, '3px', '3px', '3px'], '1.00'],
    [undefined, [false, '3px', '3px', '3px'], [false, '3px', '3px', '3px'], '0.00'],
  ];
  for (const [levels, mic, call, glow] of rows) {
    await draw(p, snapshot({ levels }));
    assert.deepEqual(await meters(), [mic, call], JSON.stringify(levels));
    assert.equal((await look(p)).lvl, glow, JSON.stringify(levels));
  }
  for (const h of heights(1)) assert.ok(parseInt(h, 10) >= 10 && parseInt(h, 10) <= 15);
  await draw(p, snapshot({ levels: { mic: 0.5 }, paused: true }));
  assert.equal((await look(p)).lvl, '0.00');
  await draw(p, over());
  assert.equal((await look(p)).lvl, '0.00');
  await clean(p);
});

test('with the seal, its face follows the dot', async () => {
  const p = await bar({ state: snapshot(), seal: true });
  const faces = [];
  for (const s of [snapshot(), snapshot({ paused: true }), snapshot(), snapshot({ phase: 'stopping' }), over(), ntSnapshot()]) {
    await draw(p, s);
    const v = await look(p);
    faces.push(`${v.dot} ${v.face}`);
  }
  await p.page.waitForTimeout(300);  // the faces cross-fade
  assert.deepEqual(faces, ['core rec listening', 'core paused sleepy', 'core rec listening', 'core busy thinking',
    'core done done', 'core rec listening']);
  assert.equal(await p.page.$$eval('#seal img', (imgs) => imgs.filter((i) => getComputedStyle(i).opacity === '1')
    .map((i) => i.dataset.face).join()), 'listening');
  await clean(p);
});
