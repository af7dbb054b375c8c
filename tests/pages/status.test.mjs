// The status strip in a real browser, served as the program serves it, with
// the stand-in bridge and the fake clock. Every test ends with no policy
// violation and no script error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHarness, outputDir, CLOCK_START } from './harness.mjs';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const SETTINGS = { auto_record: true, watch: ['teams', 'zoom', 'meet', 'webex'] };
const snapshot = (more = {}) => ({
  phase: 'idle', signed_in: true, auto_record: true, calls: [], title: null, session_id: null, started_at: null,
  paused: false, muted: false, live: 'off', notice: null, last_report_url: null, update: null,
  download: { state: 'none' }, auto_update: true, notetaker: null, ...more,
});
const STARTED = CLOCK_START.getTime() - 65_000;

async function strip(options = {}) {
  const p = await h.open('status.html', {
    ...options,
    answers: { get_settings: SETTINGS, get_state: snapshot(), ...options.answers },
  });
  await p.settle();
  return p;
}

// Everything the strip shows, read in one go.
function look(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    const button = (id) => ({ shown: shown(id), disabled: $(id).disabled, on: $(id).classList.contains('on') });
    const sub = $('sub');
    return {
      dot: $('dot').className,
      main: $('main').textContent,
      sub: sub.textContent,
      said: sub.classList.contains('said')
        ? { name: sub.querySelector('b').textContent, words: sub.querySelector('.words').textContent,
          dir: sub.querySelector('.words').dir }
        : null,
      clickable: $('text').classList.contains('clickable'),
      timer: shown('timer') ? $('timer').textContent : null,
      chip: shown('chip') ? { kind: $('chip').className, text: $('chipText').textContent, title: $('chip').title } : null,
      report: shown('reportLink') ? $('reportLink').textContent : null,
      update: shown('updChip')
        ? { text: $('updText').textContent, button: shown('updBtn') ? $('updBtn').textContent : null,
          close: shown('updClose'), bar: shown('updBar') ? $('updBar').className : null }
        : null,
      record: button('recordBtn'),
      capture: button('captureBtn'),
      pause: button('pauseBtn'),
      stop: button('stopBtn'),
      panel: button('panelBtn'),
    };
  });
}

async function clean(p) {
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.close();
}

const click = async (p, id) => {
  await p.page.click('#' + id);
  await p.settle();
};

test('before the first snapshot: "Starting up", the idle dot, Record enabled, the rest hidden', async () => {
  const p = await strip({ answers: { get_settings: () => new Promise(() => {}) } });
  const v = await look(p);
  assert.equal(v.main, 'Starting up');
  assert.equal(v.sub, '');
  assert.equal(v.dot, 'dot idle');
  assert.deepEqual(v.record, { shown: true, disabled: false, on: false });
  assert.deepEqual(v.panel, { shown: true, disabled: false, on: false });
  for (const k of ['capture', 'pause', 'stop']) assert.equal(v[k].shown, false, k);
  assert.deepEqual([v.chip, v.update, v.timer, v.report], [null, null, null, null]);
  assert.deepEqual(p.calls.map((c) => c.command), ['get_theme', 'get_settings']);
  // The faces are written once; Pause carries both.
  assert.deepEqual(await p.page.$$eval('#pauseBtn > span', (s) => s.map((e) => [e.className, e.textContent])),
    [['when-off', 'Pause'], ['when-on', 'Resume']]);
  assert.equal(await p.page.getAttribute('#recordBtn', 'title'),
    "Record what is on this computer's microphone and speakers now. By clicking Record, you agree that you have told " +
    'everyone in the meeting that an AI notetaker is running. Recording people without telling them is illegal in many places.');
  assert.equal(await p.page.title(), 'Tessaril recorder status');
  await clean(p);
});

test('load: settings, then the snapshot; a failure says the recorder did not answer, and events still draw', async () => {
  const ok = await strip({ answers: { get_theme: false } });
  assert.deepEqual(ok.calls.map((c) => c.command), ['get_theme', 'get_settings', 'get_state']);
  const v = await look(ok);
  assert.deepEqual([v.dot, v.main, v.sub], ['dot watch', 'Watching for calls',
    'A call in Microsoft Teams, Zoom, Google Meet or Webex is recorded by itself.']);
  await clean(ok);

  const failed = await strip({ answers: { get_settings: () => { throw new Error('The recorder is not running.'); } } });
  assert.ok(!failed.calls.some((c) => c.command === 'get_state'));
  let f = await look(failed);
  assert.deepEqual([f.main, f.sub], ['The recorder did not answer.', 'The recorder is not running.']);
  await failed.emit('recorder-state', snapshot({ phase: 'stopping' }));
  f = await look(failed);
  assert.equal(f.main, 'Saving the recording');
  await clean(failed);

  const noState = await strip({ answers: { get_state: () => { throw new Error('Nope.'); } } });
  f = await look(noState);
  assert.deepEqual([f.main, f.sub], ['The recorder did not answer.', 'Nope.']);
  await clean(noState);
});

test('outside the program the strip says so with the library\'s refusal', async () => {
  const page = await h.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await h.serveOn(page);
  await page.goto('http://tessaril.localhost/status.html');
  await page.waitForFunction(() => document.getElementById('main').textContent !== 'Starting up');
  assert.equal(await page.textContent('#main'), 'The recorder did not answer.');
  assert.equal(await page.textContent('#sub'), 'Error: Only works inside the Tessaril app.');
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the phase table', async () => {
  const p = await strip();
  const notice = { kind: 'warn', text: 'Your microphone is quiet.', bar: false };
  const offer = { update: { version: '9.9.9', url: 'https://tessaril.example/d' } };
  const common = { notice, last_report_url: '/history', ...offer };
  const hidden = { shown: false, disabled: false, on: false };
  const shownBtn = { shown: true, disabled: false, on: false };
  const rows = [
    // [snapshot, record, stop, pause, capture, timer, clickable, chip, report, update]
    [snapshot(common), shownBtn, hidden, hidden, hidden, null, false, true, 'Open Meetings', true],
    [snapshot({ ...common, signed_in: false }), { ...shownBtn, disabled: true }, hidden, hidden, hidden, null, false,
      true, 'Open Meetings', true],
    [snapshot({ ...common, phase: 'detected', app: 'zoom' }), shownBtn, hidden, hidden, hidden, null, false, true, null,
      true],
    [snapshot({ ...common, phase: 'waiting' }), shownBtn, hidden, hidden, hidden, null, false, true, 'Open Meetings',
      true],
    [snapshot({ ...common, phase: 'idle', notetaker: { session: 'n', title: 'T' } }), shownBtn, hidden, hidden,
      { ...shownBtn }, null, false, true, 'Open Meetings', true],
    [snapshot({ ...common, phase: 'starting' }), hidden, hidden, hidden, hidden, null, false, false, null, false],
    [snapshot({ ...common, phase: 'recording', started_at: STARTED }), hidden, shownBtn, shownBtn, shownBtn, '01:05',
      true, true, null, false],
    [snapshot({ ...common, phase: 'recording', paused: true }), hidden, shownBtn, { ...shownBtn, on: true }, shownBtn,
      null, true, true, null, false],
    [snapshot({ ...common, phase: 'stopping' }), hidden, { ...shownBtn, disabled: true }, hidden, hidden, null, false,
      false, null, false],
    [snapshot({ ...common, phase: 'stopping', signed_in: false }), { ...hidden, disabled: true },
      { ...shownBtn, disabled: true }, hidden, hidden, null, false, false, null, false],
  ];
  for (const [s, record, stop, pause, capture, timer, clickable, chip, report, update] of rows) {
    await p.emit('recorder-state', s);
    const v = await look(p);
    const what = `${s.phase} ${JSON.stringify({ signed_in: s.signed_in, paused: s.paused })}`;
    assert.deepEqual({ record: v.record, stop: v.stop, pause: v.pause, capture: v.capture }, { record, stop, pause, capture },
      what);
    assert.equal(v.timer, timer, what);
    assert.equal(v.clickable, clickable, what);
    assert.equal(v.chip !== null, chip, what);
    assert.equal(v.report, report, what);
    assert.equal(v.update !== null, update, what);
  }
  await p.emit('recorder-state', snapshot({ notice: { kind: 'error', text: 'A <b>bold</b> refusal' } }));
  const v = await look(p);
  assert.deepEqual(v.chip, { kind: 'chip error', text: 'A <b>bold</b> refusal', title: 'A <b>bold</b> refusal' });
  assert.equal(await p.page.$$eval('#chip b', (b) => b.length), 0);  // outside text stays text
  await clean(p);
});

test('a closed notice stays closed for its text until a busy phase; another text shows', async () => {
  const p = await strip();
  const say = (text, more = {}) => p.emit('recorder-state', snapshot({ notice: { kind: 'info', text, bar: false }, ...more }));
  await say('Saved.');
  assert.equal((await look(p)).chip.text, 'Saved.');
  await click(p, 'chipClose');
  assert.equal((await look(p)).chip, null);
  await say('Saved.');
  assert.equal((await look(p)).chip, null);
  await say('Something else.');
  assert.equal((await look(p)).chip.text, 'Something else.');
  await say('Saved.');
  assert.equal((await look(p)).chip, null);
  await say('Saved.', { phase: 'starting' });
  assert.equal((await look(p)).chip, null);  // hidden while busy ...
  await say('Saved.');
  assert.equal((await look(p)).chip.text, 'Saved.');  // ... and the closed text is forgotten
  await click(p, 'chipClose');
  await say('Saved.', { phase: 'stopping' });
  await say('Saved.');
  assert.equal((await look(p)).chip.text, 'Saved.');
  await clean(p);
});

test('the live words, the used-up sentence and the paused line', async () => {
  const p = await strip();
  const rec = (more = {}) => p.emit('recorder-state', snapshot({ phase: 'recording', title: 'Weekly', ...more }));
  await rec();
  assert.deepEqual([(await look(p)).sub, (await look(p)).said], ['Weekly', null]);
  await p.emit('live-line', { speaker: 'Ana', text: 'Shall we start?' });
  assert.deepEqual((await look(p)).said, { name: 'Ana:', words: 'Shall we start?', dir: 'auto' });
  await p.emit('live-line', { speaker: '', text: 'مرحبا بالجميع' });
  assert.deepEqual((await look(p)).said, { name: 'Speaker:', words: 'مرحبا بالجميع', dir: 'auto' });
  await p.emit('live-interim', null);  // keeps the last line
  assert.equal((await look(p)).said.words, 'مرحبا بالجميع');
  await p.emit('live-interim', { speaker: 'Bo', text: '<i>so</i>' });
  assert.deepEqual((await look(p)).said, { name: 'Bo:', words: '<i>so</i>', dir: 'auto' });
  assert.equal(await p.page.$$eval('#sub i', (i) => i.length), 0);

  await rec({ paused: true });
  let v = await look(p);
  assert.deepEqual([v.main, v.sub, v.said, v.dot], ['Paused', 'Nothing is recorded until you resume.', null, 'dot paused']);
  // Used up wins over the describer even while paused.
  await rec({ paused: true, live: 'used_up', title: null });
  v = await look(p);
  assert.deepEqual([v.sub, v.said], ['Call · live minutes used up, the transcript comes after the call', null]);
  // A said line wins over used up while not paused.
  await rec({ live: 'used_up' });
  assert.equal((await look(p)).said.words, '<i>so</i>');

  await p.emit('live-reset', { session_id: 's', lines: [{ speaker: 'A', text: 'one' }, { speaker: 'B', text: 'two' }], interim: null });
  assert.equal((await look(p)).said.words, 'two');
  await p.emit('live-reset', { session_id: 's', lines: [{ speaker: 'A', text: 'one' }], interim: { speaker: 'C', text: 'three' } });
  assert.equal((await look(p)).said.words, 'three');
  await p.emit('live-reset', { session_id: 's', lines: [], interim: null });
  v = await look(p);
  assert.deepEqual([v.said, v.sub], [null, 'Weekly · live minutes used up, the transcript comes after the call']);
  await p.emit('live-line', { speaker: 'A', text: '' });  // an empty line shows nothing
  assert.equal((await look(p)).said, null);

  // Outside a recording the line is not shown.
  await p.emit('live-line', { speaker: 'A', text: 'later' });
  await p.emit('recorder-state', snapshot({ phase: 'stopping' }));
  assert.equal((await look(p)).said, null);
  await clean(p);
});

test('the timer: at once, every second, hidden without a start time, stopped outside a recording', async () => {
  const p = await strip();
  await p.emit('recorder-state', snapshot({ phase: 'recording' }));
  assert.equal((await look(p)).timer, null);
  await p.emit('recorder-state', snapshot({ phase: 'recording', started_at: STARTED }));
  assert.equal((await look(p)).timer, '01:05');
  await p.page.clock.runFor(999);
  assert.equal((await look(p)).timer, '01:05');
  await p.page.clock.runFor(1);
  assert.equal((await look(p)).timer, '01:06');
  await p.page.clock.runFor(3_600_000);
  assert.equal((await look(p)).timer, '1:01:06');
  // Snapshots faster than once a second keep the time current.
  await p.page.clock.runFor(500);
  await p.emit('recorder-state', snapshot({ phase: 'recording', started_at: STARTED }));
  assert.equal((await look(p)).timer, '1:01:06');
  await p.page.clock.runFor(500);
  assert.equal((await look(p)).timer, '1:01:06');
  await p.page.clock.runFor(500);
  assert.equal((await look(p)).timer, '1:01:07');
  await p.emit('recorder-state', snapshot({ phase: 'stopping', started_at: STARTED }));
  assert.equal((await look(p)).timer, null);
  assert.equal(await p.page.evaluate(() => document.getElementById('timer').className), 'timer elapsed hidden');
  await clean(p);
});

test('the report link shows with the chip in idle or waiting, and opens the portal there', async () => {
  const opened = [];
  const p = await strip({ answers: { open_portal: (args) => { opened.push(args); return null; } } });
  const notice = { kind: 'info', text: 'Saved. The report is being written.', bar: false };
  const rows = [
    [{ phase: 'idle', notice, last_report_url: '/history/' }, 'Open Meetings'],
    [{ phase: 'waiting', notice, last_report_url: '/meetings/abc/report' }, 'Open the report'],
    [{ phase: 'detected', notice, last_report_url: '/history' }, null],
    [{ phase: 'idle', notice: null, last_report_url: '/history' }, null],
    [{ phase: 'idle', notice, last_report_url: null }, null],
    [{ phase: 'idle', notice, last_report_url: '' }, null],
  ];
  for (const [more, words] of rows) {
    await p.emit('recorder-state', snapshot(more));
    assert.equal((await look(p)).report, words, JSON.stringify(more));
  }
  await p.emit('recorder-state', snapshot({ notice, last_report_url: '/history' }));
  await click(p, 'reportLink');
  assert.deepEqual(opened, [{ path: '/history' }]);
  await clean(p);
});

test('Record: a refusal shows as an error notice, also a text closed before; before any snapshot it disables Record until the first', async () => {
  let refusal = 'The recorder is not running.';
  const p = await strip({
    answers: {
      get_settings: () => new Promise(() => {}),
      start_recording: () => { throw new Error(refusal); },
    },
  });
  // Before the first snapshot: the refusal shows in a snapshot that holds
  // nothing else, so the strip reads signed out and Record waits for the recorder.
  assert.equal((await look(p)).record.disabled, false);
  await click(p, 'recordBtn');
  let v = await look(p);
  assert.deepEqual(v.chip, { kind: 'chip error', text: 'The recorder is not running.', title: 'The recorder is not running.' });
  assert.deepEqual(v.record, { shown: true, disabled: true, on: false });
  assert.equal(v.main, 'Sign in to Tessaril to let it record your calls');
  assert.deepEqual(p.calls.filter((c) => c.command === 'start_recording').map((c) => c.args), [{ title: null }]);
  // The first real snapshot decides: signed out keeps it disabled, signed in enables it.
  await p.emit('recorder-state', snapshot({ signed_in: false }));
  assert.equal((await look(p)).record.disabled, true);
  await p.emit('recorder-state', snapshot({ notice: { kind: 'error', text: 'Nothing to record.', bar: false } }));
  assert.equal((await look(p)).record.disabled, false);
  await click(p, 'chipClose');
  refusal = 'Nothing to record.';
  await click(p, 'recordBtn');
  v = await look(p);
  assert.equal(v.chip.text, 'Nothing to record.');  // shown again although closed before
  assert.equal(v.record.disabled, false);
  // A refusal drawn over a real signed-out snapshot keeps Record disabled.
  await p.emit('recorder-state', snapshot({ signed_in: false }));
  await p.page.evaluate(() => document.getElementById('recordBtn').removeAttribute('disabled'));
  await click(p, 'recordBtn');
  assert.equal((await look(p)).record.disabled, true);
  // The next snapshot replaces the refusal.
  await p.emit('recorder-state', snapshot());
  assert.equal((await look(p)).chip, null);
  await clean(p);
});

test('Stop, Pause, Capture and the panel: their commands, failures ignored', async () => {
  let open = false;
  const p = await strip({
    answers: {
      stop_recording: () => { throw new Error('no'); },
      set_paused: null,
      capture_screen: null,
      set_panel: (args) => { open = args.open; return open; },
    },
  });
  await p.emit('recorder-state', snapshot({ phase: 'recording', paused: false }));
  await click(p, 'pauseBtn');
  await p.emit('recorder-state', snapshot({ phase: 'recording', paused: true }));
  await click(p, 'pauseBtn');
  await click(p, 'captureBtn');
  await click(p, 'stopBtn');
  await click(p, 'panelBtn');
  assert.equal((await look(p)).panel.on, true);
  await p.emit('panel-changed', false);
  assert.equal((await look(p)).panel.on, false);
  await click(p, 'panelBtn');
  await click(p, 'text');  // while recording: opens the panel
  await p.emit('recorder-state', snapshot());
  await click(p, 'text');  // not recording: nothing
  const sent = p.calls.filter((c) => c.command !== 'get_theme' && c.command !== 'get_settings' && c.command !== 'get_state');
  assert.deepEqual(sent.map((c) => [c.command, c.args]), [
    ['set_paused', { paused: true }], ['set_paused', { paused: false }], ['capture_screen', {}],
    ['stop_recording', {}], ['set_panel', { open: true }], ['set_panel', { open: true }], ['set_panel', { open: true }],
  ]);
  assert.equal((await look(p)).chip, null);  // the failed Stop shows nothing
  await clean(p);
});

test('the update chip: drawn by the update script, "Not now" for a settled offer, its button\'s refusal shown', async () => {
  const p = await strip({
    answers: { download_update: () => { throw new Error('The recorder is not running.'); }, install_update: null },
  });
  const offer = (version, download = { state: 'none' }, more = {}) =>
    p.emit('recorder-state', snapshot({ update: { version, url: 'https://tessaril.example/d' }, download, ...more }));
  await offer('2.0.0');
  assert.deepEqual((await look(p)).update,
    { text: 'A new version of Tessaril is available (2.0.0).', button: 'Download', close: true, bar: null });
  await click(p, 'updClose');
  assert.equal((await look(p)).update, null);
  await offer('2.0.0', { state: 'website', opened: false });
  assert.equal((await look(p)).update, null);
  await offer('2.0.1');
  assert.equal((await look(p)).update.text, 'A new version of Tessaril is available (2.0.1).');
  await click(p, 'updBtn');
  assert.deepEqual((await look(p)).chip,
    { kind: 'chip error', text: 'The recorder is not running.', title: 'The recorder is not running.' });
  await click(p, 'updClose');
  // A download under way or ready shows anyway, without "Not now".
  await offer('2.0.1', { state: 'downloading', percent: 30 });
  assert.deepEqual((await look(p)).update,
    { text: 'Downloading Tessaril 2.0.1: 30%', button: null, close: false, bar: 'upd-bar' });
  assert.equal(await p.page.$eval('#updBar > i', (i) => i.style.width), '30%');
  await offer('2.0.1', { state: 'ready', version: '2.0.1' });
  assert.deepEqual((await look(p)).update,
    { text: 'Tessaril 2.0.1 is downloaded.', button: 'Restart and update', close: false, bar: null });
  await click(p, 'updBtn');
  await offer('2.0.1', { state: 'ready', version: '2.0.1' }, { phase: 'recording' });
  assert.equal((await look(p)).update, null);
  assert.deepEqual(p.calls.filter((c) => c.command.endsWith('_update')).map((c) => c.command),
    ['download_update', 'install_update']);
  await clean(p);
});

test('theme: the global, events, a late answer, both looks, and reduced motion', async () => {
  const out = await outputDir();
  // Made while the portal is dark: dark from the first frame, the bridge never answering.
  const dark = await strip({ globals: { __TESSARIL_THEME__: 'dark' }, answers: { get_theme: () => new Promise(() => {}) } });
  assert.equal(await dark.page.getAttribute('html', 'data-theme'), 'dark');
  const ground = () => dark.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await ground(), 'rgb(17, 22, 19)');
  await dark.emit('recorder-state', snapshot({
    phase: 'recording', started_at: STARTED, title: 'Design review',
    notice: { kind: 'info', text: 'Recording. Everyone was told.', bar: false },
  }));
  await dark.emit('live-line', { speaker: 'Ana', text: 'Let us look at the second mock-up first.' });
  await dark.page.setViewportSize({ width: 900, height: 40 });
  await dark.page.screenshot({ path: path.join(out, 'status-dark.png') });
  console.log(`screenshot: ${path.join(out, 'status-dark.png')}`);
  await dark.emit('theme-changed', false);
  assert.equal(await dark.page.getAttribute('html', 'data-theme'), null);
  assert.equal(await ground(), 'rgb(251, 251, 249)');
  await dark.page.screenshot({ path: path.join(out, 'status-light.png') });
  console.log(`screenshot: ${path.join(out, 'status-light.png')}`);
  await dark.emit('theme-changed', 'true');
  assert.equal(await dark.page.getAttribute('html', 'data-theme'), null);
  await dark.emit('theme-changed', true);
  assert.equal(await dark.page.getAttribute('html', 'data-theme'), 'dark');
  await clean(dark);

  // An event heard before the answer wins over the late answer.
  let release;
  const late = await strip({ answers: { get_theme: () => new Promise((resolve) => { release = resolve; }) } });
  await late.emit('theme-changed', false);
  release(true);
  await late.settle();
  assert.equal(await late.page.getAttribute('html', 'data-theme'), null);
  await clean(late);
  const answered = await strip({ answers: { get_theme: true } });
  assert.equal(await answered.page.getAttribute('html', 'data-theme'), 'dark');
  await clean(answered);

  // The busy update bar: a third of a fill at the top, which the page moves in
  // steps (no animation of the style sheet's); with reduced motion a faint
  // full bar that holds still.
  const motion = await strip();
  await motion.emit('recorder-state', snapshot({ update: { version: '3', url: 'u' }, download: { state: 'checking' } }));
  const fill = () => motion.page.$eval('#updBar > i', (i) => {
    const c = getComputedStyle(i);
    // The width to a tenth of a pixel (layout rounds it to its own units).
    const width = `${Math.round(parseFloat(c.width) * 10) / 10}px`;
    return { animation: c.animationName, position: c.position, top: c.top, width, opacity: c.opacity };
  });
  assert.deepEqual(await fill(), { animation: 'none', position: 'absolute', top: '0px', width: '25.2px', opacity: '1' });
  await motion.page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await fill(), { animation: 'none', position: 'absolute', top: '0px', width: '72px', opacity: '0.45' });
  await clean(motion);
});
