// The shared page library's wording and display rules, run in node as a page
// would load the script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runScripts } from './scripts.mjs';

// Values made inside the script's context have that context's prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));

const T = (await runScripts(['shared.js'], {})).Tessaril;

const recording = (more = {}) => ({ phase: 'recording', signed_in: true, auto_record: true, ...more });
const idle = (more = {}) => ({ phase: 'idle', signed_in: true, auto_record: true, calls: [], ...more });
const DEFAULT_WATCH = { watch: ['teams', 'zoom', 'meet', 'webex'] };

test('the script sets one global with its members in order', async () => {
  const window = {};
  const before = new Set(Object.keys(window));
  const ctx = await runScripts(['shared.js'], window);
  const added = Object.keys(ctx).filter((k) => !before.has(k) && k !== 'window');
  assert.deepEqual(added, ['Tessaril']);
  assert.deepEqual(Object.keys(ctx.Tessaril), [
    'inApp', 'LANGUAGES', 'WATCHABLE', 'invoke', 'listen', '$', 'linkWords', 'notetakerOf', 'canCapture',
    'canCoach', 'notesSessionOf', 'notesPath', 'faces', 'appLabel', 'accountSettingLabel', 'watchedNames',
    'fmtElapsed', 'fmtMinutes', 'liveWords', 'modelWords', 'describe', 'waitingTitle', 'fitLabels', 'put',
    'whileShown', 'move', 'drawDot', 'icons',
  ]);
});

test('the tables: 58 languages with English first, and the six watchable applications', () => {
  const languages = plain(T.LANGUAGES);
  const codes = languages.map((r) => r[0]);
  assert.equal(codes.length, 58);
  assert.equal(codes[0], 'en');
  assert.deepEqual(codes.slice(1), [...codes.slice(1)].sort());
  assert.ok(!codes.includes('hi'));
  assert.deepEqual(languages.filter((r) => r[1] === r[2]).map((r) => r[0]), ['en', 'af', 'tl']);
  const row = Object.fromEntries(languages.map((r) => [r[0], [r[1], r[2]]]));
  assert.deepEqual(([row.ar, row.id, row.ms, row.no, row.zh, row.el, row.pa, row.ps, row.sl]), [
    ['Arabic', 'العربية'], ['Indonesian', 'Bahasa Indonesia'], ['Malay', 'Bahasa Melayu'], ['Norwegian', 'Norsk'],
    ['Chinese', '中文'], ['Greek', 'Ελληνικά'], ['Punjabi', 'ਪੰਜਾਬੀ'], ['Pashto', 'پښتو'], ['Slovenian', 'Slovenščina'],
  ]);
  assert.deepEqual(plain(T.WATCHABLE), [
    ['teams', 'Microsoft Teams'], ['zoom', 'Zoom'], ['meet', 'Google Meet'], ['webex', 'Webex'],
    ['slack', 'Slack calls'], ['browser', 'Any other call in a browser'],
  ]);
});

test('describe', () => {
  const notetaker = { session: 's1', since: 1, title: 'Weekly' };
  const cases = [
    // [what, snapshot, settings, tone, main, sub]
    ['the notetaker comes before sign-in', { phase: 'idle', signed_in: false, notetaker }, null,
      'detected', 'Your notetaker is recording', 'Weekly'],
    ['the notetaker without a title', { phase: 'waiting', notetaker: { session: 's1' } }, null,
      'detected', 'Your notetaker is recording', ''],
    ['a recording here ignores the notetaker', recording({ notetaker, title: 'Plan' }), null, 'rec', 'Recording', 'Plan'],
    ['paused and muted: no additions', recording({ paused: true, muted: true, stream: 'connecting' }), null,
      'paused', 'Paused', 'Nothing is recorded until you resume.'],
    ['every addition, in order', recording({ title: '', muted: true, stream: 'reconnecting', ends_in: 12 }), null,
      'rec', 'Recording',
      'Call · your microphone is left out · reconnecting, the audio is kept meanwhile · the call seems over, saving in 12 s'],
    ['live stream adds nothing; ends_in 0 still counts', recording({ title: 'Sync', stream: 'live', ends_in: 0 }), null,
      'rec', 'Recording', 'Sync · the call seems over, saving in 0 s'],
    ['connecting', recording({ stream: 'connecting' }), null, 'rec', 'Recording', 'Call · connecting'],
    ['starting', { phase: 'starting', title: 'Plan' }, null, 'busy', 'Starting the recording', 'Plan'],
    ['starting without a title', { phase: 'starting' }, null, 'busy', 'Starting the recording', ''],
    ['stopping', { phase: 'stopping' }, null, 'busy', 'Saving the recording',
      'Sending the last seconds, then the report is written.'],
    ['detected, countdown while signed out gives via', { phase: 'detected', app: 'zoom', starts_in: 3, via: 'Zoom app' },
      null, 'detected', 'Zoom call seen', 'Zoom app'],
    ['detected, countdown 0 while signed in', { phase: 'detected', app: 'teams', starts_in: 0, signed_in: true, via: 'x' },
      null, 'detected', 'Microsoft Teams call seen', 'Recording starts in 0 s'],
    ['detected, no via', { phase: 'detected', app: 'nope', signed_in: true }, null, 'detected', 'Browser call seen', ''],
    ['waiting without a record', { phase: 'waiting' }, null, 'detected', 'Waiting to record', ''],
    ['waiting, listening alone', { phase: 'waiting', waiting: { code: 'x', message: '', listening: true } }, null,
      'detected', 'Waiting to record', 'What is said meanwhile is kept for that recording.'],
    ['waiting, both', { phase: 'waiting', waiting: { code: 'notetaker_joining', message: 'Joining.', listening: true } },
      null, 'detected', 'Waiting for your notetaker', 'Joining. What is said meanwhile is kept for that recording.'],
    ['waiting on another recording', { phase: 'waiting', waiting: { code: 'meeting_in_progress', message: 'Busy.' } },
      null, 'detected', 'Waiting for your other recording', 'Busy.'],
    ['signed out wins over automatic off', { phase: 'idle', signed_in: false, auto_record: false }, null,
      'warn', 'Sign in to Tessaril to let it record your calls', ''],
    ['automatic off', idle({ auto_record: false }), null, 'idle', 'Automatic recording is off',
      'Record a call by hand when you need one.'],
    ['held wins over calls', idle({ held: true, calls: [{ app: 'zoom', via: 'v' }] }), null,
      'idle', 'Leaving this call alone', 'You stopped its recording. Watching resumes once it ends.'],
    ['a call listed', idle({ calls: [{ app: 'meet', via: 'Chrome' }, { app: 'zoom', via: 'z' }] }), null,
      'detected', 'Google Meet call seen', 'Chrome'],
    ['watching, default list', idle(), DEFAULT_WATCH, 'watch', 'Watching for calls',
      'A call in Microsoft Teams, Zoom, Google Meet or Webex is recorded by itself.'],
    ['watching, no settings yet', idle({ calls: undefined }), undefined, 'watch', 'Watching for calls',
      'A call in the apps you chose is recorded by itself.'],
    ['an unknown phase counts as idle', idle({ phase: 'other' }), { watch: ['browser'] }, 'watch', 'Watching for calls',
      'A call in the apps you chose is recorded by itself.'],
  ];
  for (const [what, s, settings, tone, main, sub] of cases) {
    assert.deepEqual(plain(T.describe(s, settings)), { tone, main, sub }, what);
  }
});

test('waitingTitle, appLabel, watchedNames, accountSettingLabel', () => {
  const table = [
    [T.waitingTitle('notetaker_recording'), 'Waiting for your notetaker'],
    [T.waitingTitle(undefined), 'Waiting to record'],
    [T.appLabel('browser'), 'Any other call in a browser'],
    [T.appLabel('slack'), 'Slack calls'],
    [T.appLabel('skype'), 'Browser'],
    [T.appLabel(undefined), 'Browser'],
    [T.watchedNames({ watch: [] }), 'the apps you chose'],
    [T.watchedNames({ watch: ['browser'] }), 'the apps you chose'],
    [T.watchedNames({ watch: ['zoom', 'browser'] }), 'Zoom'],
    [T.watchedNames({ watch: ['zoom', 'slack'] }), 'Zoom or Slack calls'],
    [T.watchedNames({ watch: ['zoom', 'odd', 'slack'] }), 'Zoom, Browser or Slack calls'],
    [T.watchedNames(null), 'the apps you chose'],
    [T.watchedNames({}), 'the apps you chose'],
    [T.accountSettingLabel('multi'), 'Account setting: Auto-detect'],
    [T.accountSettingLabel('ar-en'), 'Account setting: Arabic + English'],
    [T.accountSettingLabel(' AR-EN '), 'Account setting: Arabic + English'],
    [T.accountSettingLabel('pt-BR'), 'Account setting: Portuguese'],
    [T.accountSettingLabel(' EN '), 'Account setting: English'],
    [T.accountSettingLabel('hi'), 'Account setting'],
    [T.accountSettingLabel(''), 'Account setting'],
    [T.accountSettingLabel(undefined), 'Account setting'],
    [T.accountSettingLabel(null), 'Account setting'],
  ];
  table.forEach(([got, want], i) => assert.equal(got, want, `row ${i}`));
});

test('fmtMinutes and fmtElapsed', () => {
  const minutes = [[15120, '4 h 12 min'], [2280, '38 min'], [3600, '1 h 00 min'], [29, '0 min'], [30, '1 min'],
    [-5, '0 min'], [89, '1 min'], [90, '2 min']];
  for (const [s, want] of minutes) assert.equal(T.fmtMinutes(s), want, `fmtMinutes(${s})`);
  const clocks = [[65000, '01:05'], [3725000, '1:02:05'], [36000000, '10:00:00'], [-1, '00:00'], [999, '00:00'],
    [59999, '00:59'], [3599999, '59:59'], [3600000, '1:00:00']];
  for (const [ms, want] of clocks) assert.equal(T.fmtElapsed(ms), want, `fmtElapsed(${ms})`);
});

test('liveWords', () => {
  const cases = [
    [{ live: 'on', live_local: true, live_remaining: 2280 }, true, 'Written on this computer as people speak'],
    [{ live: 'on', live_local: false, live_remaining: 2280 }, true, '38 min of live text left this month'],
    [{ live: 'on', live_remaining: 0 }, true, '0 min of live text left this month'],
    [{ live: 'on' }, true, 'Live'],
    [{ live: 'waiting', live_local: true }, true, 'Starting the live transcript'],
    [{ live: 'used_up' }, false, "This month's live minutes are used up. The transcript is written after the call."],
    [{ live: 'after_call' }, false, 'Live text is not available right now. The transcript is written after the call.'],
    [{ live: 'off' }, false, 'Live text is off. The transcript is written after the call.'],
    [{}, false, 'Live text is off. The transcript is written after the call.'],
  ];
  for (const [s, live, text] of cases) assert.deepEqual(plain(T.liveWords(s)), { live, text }, JSON.stringify(s));
});

test('modelWords', () => {
  const dl = [12345678, 81768602];
  const cases = [
    [undefined, ''],
    [{ unsupported: true, downloading: dl, fast_ready: true },
      "This computer's processor can't run Tessaril's speech model, so live text comes from Tessaril's server."],
    [{ downloading: dl, fast_ready: true },
      'Live text is on this computer. Downloading the more accurate Tessaril speech model: 12 of 82 MB.'],
    [{ downloading: dl, fast_ready: false },
      "Downloading Tessaril's speech model: 12 of 82 MB. Until it is here, live text comes from Tessaril's server."],
    [{ downloading: [500000, 1499999] },
      "Downloading Tessaril's speech model: 1 of 1 MB. Until it is here, live text comes from Tessaril's server."],
    [{ fast_ready: true, accurate_ready: true }, 'Tessaril speech model ready on this computer.'],
    [{ fast_ready: true, error: 'x' }, 'Tessaril speech model ready on this computer; the more accurate one is on its way.'],
    [{ error: 'disk full' },
      "Tessaril's speech model could not be downloaded yet (disk full). Live text comes from Tessaril's server meanwhile."],
    [{ error: '' }, "Tessaril's speech models download once (about 350 MB)."],
    [{ downloading: null, error: null }, "Tessaril's speech models download once (about 350 MB)."],
  ];
  for (const [m, want] of cases) assert.equal(T.modelWords(m), want, JSON.stringify(m));
});

test('links, the notetaker, capture, coaching and the notes session', () => {
  assert.deepEqual([
    T.linkWords('https://app.tessaril.example/history'), T.linkWords('/history/'), T.linkWords('/history?x'),
    T.linkWords(undefined), T.linkWords('/history/abc'),
  ], ['Open Meetings', 'Open Meetings', 'Open the report', 'Open the report', 'Open the report']);
  assert.equal(T.notesPath('a b/c'), '/post-meeting/a%20b%2Fc/space');

  const nt = { session: 'n1', title: 'Board' };
  const table = [
    // [snapshot, notetakerOf non-null, canCapture, canCoach, notesSessionOf]
    [undefined, false, false, false, null],
    [{ phase: 'idle' }, false, false, false, null],
    [{ phase: 'recording' }, false, true, false, null],
    [{ phase: 'recording', session_id: 'm1' }, false, true, true, 'm1'],
    [{ phase: 'recording', session_id: 'm1', live_coaching: false }, false, true, false, 'm1'],
    [{ phase: 'recording', session_id: '', notetaker: nt }, false, true, false, null],
    [{ phase: 'starting', notetaker: nt }, false, false, false, null],
    [{ phase: 'idle', notetaker: nt }, true, true, true, 'n1'],
    [{ phase: 'waiting', notetaker: { session: '' } }, true, true, true, null],
    [{ phase: 'detected', notetaker: nt, live_coaching: true }, true, true, true, 'n1'],
  ];
  for (const [s, nOf, capture, coach, notes] of table) {
    const what = JSON.stringify(s);
    assert.equal(T.notetakerOf(s) !== null, nOf, `notetakerOf ${what}`);
    if (s) assert.equal(T.canCapture(s), capture, `canCapture ${what}`);
    assert.equal(T.canCoach(s), coach, `canCoach ${what}`);
    assert.equal(T.notesSessionOf(s), notes, `notesSessionOf ${what}`);
  }
});

test('faces and icons', () => {
  assert.equal(T.faces('<b>A</b>', 'B'), '<span class="when-off"><b>A</b></span><span class="when-on">B</span>');
  const names = ['gear', 'record', 'stop', 'close', 'open', 'mic', 'speaker', 'micOff', 'pause', 'play', 'coach',
    'camera', 'notes', 'check'];
  assert.deepEqual(Object.keys(T.icons), names);
  for (const name of names) {
    const svg = T.icons[name];
    assert.match(svg, /^<svg viewBox="0 0 24 24" [^>]*>.*<\/svg>$/, name);
    assert.match(svg, /currentColor/, name);
    assert.equal(svg.match(/<svg/g).length, 1, name);
  }
});

test('fitLabels', () => {
  // One unit a code point; the room is 10.
  const measure = (t) => Array.from(t).length;
  const cases = [
    ['a name that fits stays whole', [['Mic', ' (USB)']], ['Mic (USB)']],
    ['the end is cut, the suffix kept', [['Microphone Array', ' (2)']], ['Micro… (2)']],
    ['blanks before the cut are dropped', [['Micro     phone', '']], ['Micro…']],
    ['nothing fits: the ellipsis and the suffix', [['Microphone', 'ABCDEFGHIJ']], ['…ABCDEFGHIJ']],
    ['names that cut alike lose their middle; others keep the end cut',
      [['USB Audio Device One', ''], ['USB Audio Device Two', ''], ['Built-in Microphone', '']],
      ['USB A…One', 'USB A…Two', 'Built-in…']],
    ['astral characters are never split', [['😀😀😀😀😀😀😀😀😀😀😀😀', '']], ['😀😀😀😀😀😀😀😀😀…']],
  ];
  for (const [what, items, want] of cases) assert.deepEqual(plain(T.fitLabels(items, 10, measure)), want, what);

  // A measure by code units would split a surrogate pair; by code points it cannot.
  const units = (t) => t.length;
  const [label] = T.fitLabels([['😀😀😀😀😀😀', '']], 5, units);
  assert.ok(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(label), label);
});

test('outside the program invoke refuses at once and listen hears nothing', async () => {
  assert.equal(T.inApp, false);
  await assert.rejects(Promise.resolve(T.invoke('get_state')), (e) => e.message === 'Only works inside the Tessaril app.');
  assert.equal(String(await T.invoke('x').catch((e) => e)), 'Error: Only works inside the Tessaril app.');
  const stop = await T.listen('recorder-state', () => assert.fail('heard'));
  assert.equal(typeof stop, 'function');
  assert.equal(stop(), undefined);
});

test('inside the program invoke and listen go to the bridge; a handler gets the payload alone', async () => {
  const sent = [];
  const handlers = [];
  const bridge = {
    invoke: (command, args) => { sent.push([command, args]); return command === 'bad' ? Promise.reject('No.') : Promise.resolve(7); },
    listen: (event, handler) => { handlers.push([event, handler]); return () => 'stopped'; },
  };
  const { Tessaril } = await runScripts(['shared.js'], { __TESSARIL_BRIDGE__: bridge });
  assert.equal(Tessaril.inApp, true);
  assert.equal(await Tessaril.invoke('get_state', { a: 1 }), 7);
  assert.equal(await Tessaril.invoke('bad').catch((e) => e), 'No.');  // the bridge's text, unchanged
  assert.deepEqual(sent, [['get_state', { a: 1 }], ['bad', undefined]]);
  const heard = [];
  const stop = await Tessaril.listen('live-line', (p) => heard.push(p));
  handlers[0][1]({ event: 'live-line', id: 1, payload: { speaker: 'A', text: 'hi' } });
  assert.deepEqual(heard, [{ speaker: 'A', text: 'hi' }]);
  assert.equal(stop(), 'stopped');
});
