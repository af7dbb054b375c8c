// The recorder panel's Recorder tab in a real browser, served as the program
// serves it, with the stand-in bridge and the fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHarness, outputDir, CLOCK_START } from './harness.mjs';
import { SETTINGS, snapshot } from './panel_fixtures.mjs';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const STARTED = CLOCK_START.getTime() - 65_000;
const EMPTY_TRANSCRIPT = { session_id: null, lines: [], interim: null };

async function panel(options = {}) {
  const p = await h.open('panel.html', {
    ...options,
    answers: {
      get_settings: SETTINGS, get_state: snapshot(), get_transcript: EMPTY_TRANSCRIPT, list_microphones: [],
      'event:emit': null, get_theme: false, ...options.answers,
    },
  });
  // The start chain ends with the transcript, or stops at the first refused answer.
  await p.settleUntil(() => p.calls.some((c) => c.command === 'get_transcript' || c.failed));
  return p;
}

function look(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => {
      for (let e = $(id); e; e = e.parentElement) if (e.classList.contains('hidden')) return false;
      return true;
    };
    const btn = (id) => (shown(id) ? { disabled: $(id).disabled, on: $(id).classList.contains('on') } : null);
    return {
      tab: $('tabRecorder').classList.contains('on') ? 'recorder' : 'settings',
      who: $('who').textContent,
      dot: $('dot').className,
      main: $('statusMain').textContent,
      sub: $('statusSub').textContent,
      timer: shown('timer') ? [$('timer').textContent, $('timer').classList.contains('paused')] : null,
      start: btn('startBtn'), check: btn('checkBtn'), mute: btn('muteBtn'), pause: btn('pauseBtn'), stop: btn('stopBtn'),
      capture: btn('captureBtn'), coach: btn('coachBtn'),
      why: shown('startWhy') ? $('startWhy').textContent : null,
      consent: shown('consent'),
      meters: shown('meters') ? [$('meterMic').style.width, $('meterCall').style.width] : null,
      notice: shown('notice') ? [$('notice').className, $('noticeText').textContent] : null,
      link: shown('noticeLink') ? $('noticeLink').textContent : null,
      update: shown('update')
        ? [$('updateText').textContent, shown('updateLine') ? $('updateLine').textContent : null,
          shown('updateBtn') ? $('updateBtn').textContent : null]
        : null,
      chip: [$('liveChipText').textContent, $('liveChip').classList.contains('on'), $('liveHead').classList.contains('call')],
      placeholder: $('transcript').querySelector('.empty')?.textContent ?? null,
      turns: [...document.querySelectorAll('#transcript .turn')].map((t) => [
        t.querySelector('.speaker').textContent, t.classList.contains('you'),
        ...[...t.querySelectorAll('p')].map((q) => (q.classList.contains('interim') ? `~${q.textContent}` : q.textContent)),
      ]),
    };
  });
}

async function clean(p) {
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.close();
}
const click = async (p, selector) => {
  await p.page.click(selector);
  await p.settle();
};
const commands = (p, skip = ['get_theme', 'event:emit', 'get_settings', 'get_state', 'list_microphones', 'get_transcript']) =>
  p.calls.filter((c) => !skip.includes(c.command)).map((c) => [c.command, c.args]);

test('start: the panel says it is open, then settings, snapshot, microphones and transcript in turn', async () => {
  const p = await panel();
  assert.deepEqual(p.calls.map((c) => c.command),
    ['get_theme', 'event:emit', 'get_settings', 'get_state', 'list_microphones', 'get_transcript']);
  assert.deepEqual(p.calls[1].args, { event: 'panel-changed', payload: true });
  const v = await look(p);
  assert.deepEqual([v.tab, v.who, v.dot, v.main], ['recorder', 'ana@example.com', 'dot watch', 'Watching for calls']);
  assert.equal(v.placeholder, 'When a call is recorded, what is said appears here as it is said.');
  assert.equal(await p.page.title(), 'Tessaril recorder');
  assert.equal(await p.page.getAttribute('#startBtn', 'aria-describedby'), 'consent');
  assert.equal(await p.page.textContent('#consent'), 'By clicking Start recording, you agree that you have told everyone in ' +
    'the meeting that an AI notetaker is running. This applies to every Start recording button on this page. Recording ' +
    'people without telling them is illegal in many places.');
  assert.deepEqual(await p.page.$$eval('#muteBtn > span, #pauseBtn > span', (s) => s.map((e) => [e.className, e.textContent])),
    [['when-off', 'Mute'], ['when-on', 'Unmute'], ['when-off', 'Pause'], ['when-on', 'Resume']]);
  await clean(p);
});

test('a failed start says the recorder did not answer, and later events still draw', async () => {
  const p = await panel({ answers: { get_transcript: () => { throw new Error('The recorder is not running.'); } } });
  let v = await look(p);
  assert.deepEqual([v.main, v.sub], ['The recorder did not answer.', 'The recorder is not running.']);
  await p.emit('recorder-state', snapshot({ phase: 'stopping' }));
  v = await look(p);
  assert.equal(v.main, 'Saving the recording');
  await clean(p);

  const q = await panel({ answers: { get_settings: () => { throw new Error('No.'); } } });
  assert.deepEqual(q.calls.map((c) => c.command), ['get_theme', 'event:emit', 'get_settings']);
  assert.equal((await look(q)).main, 'The recorder did not answer.');
  await clean(q);
});

test('outside the program the page says so and does nothing else', async () => {
  const page = await h.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await h.serveOn(page);
  await page.goto('http://tessaril.localhost/panel.html');
  assert.equal(await page.textContent('#statusMain'), 'This page only works inside the Tessaril app.');
  assert.equal(await page.textContent('#statusSub'), '');
  assert.equal(await page.$$eval('#language option', (o) => o.length), 0);  // the form is not even built
  assert.deepEqual(errors, []);
  await page.close();
});

test('the status card by phase', async () => {
  const p = await panel();
  const on = { disabled: false, on: false };
  const off = { disabled: true, on: false };
  const rows = [
    // [snapshot, start, check, [mute, pause, stop], consent, meters, timer, chip]
    [snapshot(), on, on, [null, null, null], true, null, null, ['', false, false]],
    [snapshot({ auto_record: false }), on, null, [null, null, null], true, null, null, ['', false, false]],
    [snapshot({ signed_in: false }), off, on, [null, null, null], true, null, null, ['', false, false]],
    [snapshot({ phase: 'detected', app: 'zoom' }), on, on, [null, null, null], true, null, null, ['', false, false]],
    [snapshot({ phase: 'starting' }), null, null, [off, off, off], false, null, null, ['', false, true]],
    [snapshot({ phase: 'recording', started_at: STARTED, live: 'on', levels: { mic: 0.1, meeting: 0.5 } }), null, null,
      [on, on, on], false, ['25%', '100%'], ['01:05', false], ['Live', true, true]],
    [snapshot({ phase: 'recording', started_at: STARTED, live: 'on', live_local: true, muted: true,
      levels: { mic: 0.4, meeting: 0 } }), null, null, [{ disabled: false, on: true }, on, on], false, ['100%', '0%'],
      ['01:05', false], ['Live · Tessaril model on this computer', true, true]],
    [snapshot({ phase: 'recording', started_at: STARTED, live: 'on', paused: true }), null, null,
      [on, { disabled: false, on: true }, on], false, null, ['01:05', true], ['Paused', false, true]],
    [snapshot({ phase: 'stopping', live: 'on' }), null, null, [off, off, off], false, null, null, ['Live', true, true]],
  ];
  for (const [s, start, check, [mute, pause, stop], consent, metersShown, timer, chip] of rows) {
    await p.emit('recorder-state', s);
    const v = await look(p);
    const what = `${s.phase} ${JSON.stringify({ signed_in: s.signed_in, paused: s.paused, auto: s.auto_record })}`;
    assert.deepEqual({ start: v.start, check: v.check, mute: v.mute, pause: v.pause, stop: v.stop, consent: v.consent },
      { start, check, mute, pause, stop, consent }, what);
    assert.deepEqual(v.meters, metersShown, what);
    assert.deepEqual(v.timer, timer, what);
    assert.deepEqual(v.chip, chip, what);
  }
  await p.emit('recorder-state', snapshot({ signed_in: false }));
  assert.equal((await look(p)).why, 'Sign in to Tessaril to record.');
  assert.equal((await look(p)).who, 'Not signed in');
  await p.emit('recorder-state', snapshot({ email: null }));
  assert.deepEqual([(await look(p)).why, (await look(p)).who], [null, 'Signed in']);
  await p.emit('recorder-state', snapshot({ phase: 'recording', muted: true }));
  assert.equal(await p.page.getAttribute('#muteBtn', 'title'), 'Put your microphone back in the recording');
  await p.emit('recorder-state', snapshot({ phase: 'recording' }));
  assert.equal(await p.page.getAttribute('#muteBtn', 'title'), 'Leave your microphone out of the recording');
  // The timer keeps counting while paused; only its look changes.
  await p.emit('recorder-state', snapshot({ phase: 'recording', started_at: STARTED, paused: true }));
  await p.page.clock.runFor(2000);
  assert.deepEqual((await look(p)).timer, ['01:07', true]);
  await clean(p);
});

test('capture and coaching follow the shared rules', async () => {
  const p = await panel();
  const rows = [
    [snapshot({ phase: 'recording' }), true, false],
    [snapshot({ phase: 'recording', session_id: 'm-1' }), true, true],
    [snapshot({ phase: 'recording', session_id: 'm-1', live_coaching: false }), true, false],
    [snapshot({ notetaker: { session: 'n-1', title: 'Sync' } }), true, true],
    [snapshot(), false, false],
  ];
  for (const [s, capture, coach] of rows) {
    await p.emit('recorder-state', s);
    const v = await look(p);
    assert.deepEqual([v.capture !== null, v.coach !== null], [capture, coach], JSON.stringify(s));
  }
  await clean(p);
});

test('the controls: their commands, failures as an error notice until the next snapshot, Escape closes', async () => {
  const refuse = (text) => () => { throw new Error(text); };
  const p = await panel({
    answers: {
      get_state: () => new Promise(() => {}),  // no snapshot yet
      start_recording: refuse('Sign in to Tessaril to record.'), set_paused: null, set_muted: null,
      stop_recording: refuse('Nothing is recording.'), capture_screen: null, open_coach: refuse('No meeting to coach.'),
      set_panel: false,
    },
  });
  await click(p, '#startBtn');
  assert.deepEqual((await look(p)).notice, ['notice error', 'Sign in to Tessaril to record.']);
  // Before a snapshot, Pause and Mute ask for the paused and muted state.
  await p.page.evaluate(() => { document.getElementById('callControls').classList.remove('hidden'); });
  await p.page.evaluate(() => { for (const b of document.querySelectorAll('#callControls button')) b.disabled = false; });
  await click(p, '#pauseBtn');
  await click(p, '#muteBtn');
  await p.emit('recorder-state', snapshot({ phase: 'recording', paused: true, muted: true, session_id: 'm' }));
  assert.equal((await look(p)).notice, null);
  await click(p, '#pauseBtn');
  await click(p, '#muteBtn');
  await click(p, '#stopBtn');
  assert.deepEqual((await look(p)).notice, ['notice error', 'Nothing is recording.']);
  await click(p, '#captureBtn');
  await click(p, '#coachBtn');
  assert.deepEqual((await look(p)).notice, ['notice error', 'No meeting to coach.']);
  await click(p, '#close');
  await p.page.focus('#tabSettings');
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.deepEqual(commands(p), [
    ['start_recording', { title: null }], ['set_paused', { paused: true }], ['set_muted', { muted: true }],
    ['set_paused', { paused: false }], ['set_muted', { muted: false }], ['stop_recording', {}], ['capture_screen', {}],
    ['open_coach', {}], ['set_panel', { open: false }], ['set_panel', { open: false }],
  ]);
  await clean(p);
});

test('Check for a call lists what one pass finds', async () => {
  let calls = [];
  const p = await panel({ answers: { probe_calls: () => calls } });
  await click(p, '#checkBtn');
  assert.deepEqual((await look(p)).notice, ['notice info', 'No call is on right now in the apps chosen in Settings.']);
  calls = [{ app: 'teams', via: 'Teams is using the microphone' }, { app: 'zoom', via: 'Zoom meeting window' }];
  await click(p, '#checkBtn');
  assert.deepEqual((await look(p)).notice,
    ['notice info', 'Microsoft Teams: Teams is using the microphone. Zoom: Zoom meeting window']);
  await clean(p);
});

test('the notice and its report link', async () => {
  const opened = [];
  const p = await panel({ answers: { open_portal: (a) => { opened.push(a); return null; } } });
  const saved = { kind: 'info', text: 'Saved. The report is being written.', bar: false };
  const rows = [
    [snapshot({ notice: saved, last_report_url: '/history' }), 'Open Meetings'],
    [snapshot({ notice: saved, last_report_url: '/meetings/7/report' }), 'Open the report'],
    [snapshot({ notice: null, last_report_url: '/history' }), null],
    [snapshot({ phase: 'recording', notice: saved, last_report_url: '/history' }), null],
    [snapshot({ phase: 'stopping', notice: saved, last_report_url: '/history' }), null],
  ];
  for (const [s, link] of rows) {
    await p.emit('recorder-state', s);
    const v = await look(p);
    assert.equal(v.link, link, JSON.stringify(s.notice) + s.phase);
    assert.equal(v.notice !== null, !!s.notice, s.phase);
  }
  await p.emit('recorder-state', snapshot({ notice: { kind: 'warn', text: '<b>x</b>' }, last_report_url: '/history' }));
  assert.deepEqual((await look(p)).notice, ['notice warn', '<b>x</b>']);
  await click(p, '#noticeLink');
  assert.deepEqual(opened, [{ path: '/history' }]);
  await clean(p);
});

test('the update box and the tab rules', async () => {
  const p = await panel({ answers: { install_update: () => { throw new Error('The new version is not downloaded yet.'); } } });
  const ready = { update: { version: '2.0.0', url: 'u' }, download: { state: 'ready', version: '2.0.0' } };
  await p.emit('recorder-state', snapshot({ ...ready, auto_update: true }));
  assert.deepEqual((await look(p)).update, ['Tessaril 2.0.0 is downloaded.',
    'It updates by itself when the Tessaril window is closed and no call is on.', 'Restart and update']);
  await click(p, '#updateBtn');
  assert.deepEqual((await look(p)).notice, ['notice error', 'The new version is not downloaded yet.']);

  // A recording brings the Recorder tab forward once, on starting and again on recording.
  const tab = async () => (await look(p)).tab;
  await click(p, '#tabSettings');
  await p.emit('recorder-state', snapshot({ phase: 'starting' }));
  assert.equal(await tab(), 'recorder');
  await click(p, '#tabSettings');
  await p.emit('recorder-state', snapshot({ phase: 'recording' }));
  assert.equal(await tab(), 'recorder');
  await click(p, '#tabSettings');
  await p.emit('recorder-state', snapshot({ phase: 'recording' }));
  assert.equal(await tab(), 'settings');  // the user may stay in Settings during the call
  await p.emit('recorder-state', snapshot({ phase: 'stopping' }));
  await p.emit('recorder-state', snapshot());
  assert.equal(await tab(), 'settings');

  // An update asked for on the portal: once per press, within 60 s.
  const now = CLOCK_START.getTime();
  await p.emit('recorder-state', snapshot({ update_pressed: now - 61_000 }));
  assert.equal(await tab(), 'settings');
  await p.emit('recorder-state', snapshot({ update_pressed: now - 30_000 }));
  assert.equal(await tab(), 'recorder');
  await click(p, '#tabSettings');
  await p.emit('recorder-state', snapshot({ update_pressed: now - 30_000 }));
  assert.equal(await tab(), 'settings');
  await clean(p);
});

test('the remembered tab, and a recording under way when the panel opens', async () => {
  const p = await panel();
  await click(p, '#tabSettings');
  await p.page.reload();
  await p.settle();
  assert.equal((await look(p)).tab, 'settings');
  await p.page.close();

  const q = await panel({ answers: { get_state: snapshot({ phase: 'recording' }) } });
  assert.equal((await look(q)).tab, 'recorder');
  assert.equal(await q.page.evaluate(() => localStorage.getItem('panel.tab')), 'recorder');
  await clean(q);
});

test('transcript turns and the interim line', async () => {
  const p = await panel({ answers: { get_state: snapshot({ phase: 'recording', live: 'on' }) } });
  assert.equal((await look(p)).placeholder, 'Listening. Words appear here as people speak.');
  const line = (speaker, text) => p.emit('live-line', { speaker, text });
  const interim = (speaker, text) => p.emit('live-interim', speaker === null ? null : { speaker, text });
  const steps = [
    [() => line('You', 'Morning.'), [['You', true, 'Morning.']]],
    [() => line('You', 'Shall we?'), [['You', true, 'Morning.', 'Shall we?']]],
    [() => line('Bo', 'Yes.'), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.']]],
    [() => interim('You', 'Then'), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'], ['You', true, '~Then']]],
    // The final line of the interim's speaker: the interim's turn goes, the line opens a new one.
    [() => line('You', 'Then we start.'),
      [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'], ['You', true, 'Then we start.']]],
    [() => interim('You', 'And'), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'],
      ['You', true, 'Then we start.', '~And']]],
    // Same speaker: the interim paragraph goes and the final joins... a new turn, as the turn held the interim.
    [() => line('You', 'And then?'), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'],
      ['You', true, 'Then we start.', 'And then?']]],
    [() => interim('', 'hm'), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'],
      ['You', true, 'Then we start.', 'And then?'], ['Speaker', false, '~hm']]],
    [() => interim(null), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'],
      ['You', true, 'Then we start.', 'And then?']]],
    [() => interim('Bo', ''), [['You', true, 'Morning.', 'Shall we?'], ['Bo', false, 'Yes.'],
      ['You', true, 'Then we start.', 'And then?']]],
  ];
  for (const [step, turns] of steps) {
    await step();
    assert.deepEqual((await look(p)).turns, turns);
  }
  assert.deepEqual(await p.page.$$eval('#transcript p', (ps) => [...new Set(ps.map((q) => q.dir))]), ['auto']);
  await p.emit('live-line', { speaker: '<img src=x>', text: '<i>not markup</i>' });
  assert.deepEqual((await look(p)).turns.at(-1), ['<img src=x>', false, '<i>not markup</i>']);
  assert.equal(await p.page.$$eval('#transcript img, #transcript i', (e) => e.length), 0);

  // A reset replaces the view; an empty one brings the placeholder back.
  await p.emit('live-reset', { session_id: 's2', lines: [{ speaker: 'Cy', text: 'Hello' }], interim: { speaker: 'Cy', text: 'again' } });
  assert.deepEqual((await look(p)).turns, [['Cy', false, 'Hello', '~again']]);
  await p.emit('live-reset', { session_id: 's3', lines: [], interim: null });
  assert.deepEqual([(await look(p)).turns, (await look(p)).placeholder],
    [[], 'Listening. Words appear here as people speak.']);

  // After the call the lines stay, under "Last recording".
  await line('Cy', 'Bye.');
  await p.emit('recorder-state', snapshot());
  assert.deepEqual((await look(p)).chip, ['Last recording', false, false]);
  assert.deepEqual((await look(p)).turns, [['Cy', false, 'Bye.']]);
  await clean(p);
});

test('the placeholder says what the live text does', async () => {
  const p = await panel();
  const rows = [
    [snapshot({ phase: 'starting' }), 'Starting the recording.'],
    [snapshot({ phase: 'recording', live: 'waiting' }), 'Listening. Words appear here as people speak.'],
    [snapshot({ phase: 'recording', live: 'used_up' }),
      "This month's live minutes are used up. The transcript is written after the call."],
    [snapshot({ phase: 'stopping', live: 'off' }), 'Live text is off. The transcript is written after the call.'],
    [snapshot(), 'When a call is recorded, what is said appears here as it is said.'],
  ];
  for (const [s, words] of rows) {
    await p.emit('recorder-state', s);
    assert.equal((await look(p)).placeholder, words, s.phase + ' ' + s.live);
  }
  await clean(p);
});

test('new lines follow a reader at the bottom and leave one who scrolled up', async () => {
  const p = await panel({ answers: { get_state: snapshot({ phase: 'recording', live: 'on' }) } });
  await p.page.setViewportSize({ width: 380, height: 520 });
  for (let i = 0; i < 40; i++) await p.emit('live-line', { speaker: i % 2 ? 'A' : 'B', text: `Line number ${i} of the call.` });
  const box = () => p.page.$eval('#transcript', (t) => ({ top: t.scrollTop, gap: t.scrollHeight - t.clientHeight - t.scrollTop }));
  assert.ok((await box()).gap <= 1, JSON.stringify(await box()));
  const cases = [
    // [distance from the end before the line, followed]
    [0, true], [47, true], [48, true], [49, false], [200, false],
  ];
  for (const [distance, followed] of cases) {
    await p.page.$eval('#transcript', (t, d) => { t.scrollTop = t.scrollHeight - t.clientHeight - d; }, distance);
    const before = await box();
    await p.emit('live-line', { speaker: 'A', text: 'One more line.' });
    const after = await box();
    if (followed) assert.ok(after.gap <= 1, `${distance}: ${JSON.stringify(after)}`);
    else assert.equal(after.top, before.top, `${distance}`);
  }
  await p.page.screenshot({ path: path.join(await outputDir(), 'panel-recorder.png') });
  await clean(p);
});
