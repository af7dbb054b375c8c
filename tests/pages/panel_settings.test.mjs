// The recorder panel's Settings tab in a real browser, against a stand-in
// set_settings that cleans a record as the program does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHarness, outputDir } from './harness.mjs';
import { SETTINGS, snapshot } from './panel_fixtures.mjs';
import { cleanSettings, exceptionKey } from './settings_rules.mjs';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

// A panel on its Settings tab. `saves` holds every record sent; `kept` what the stand-in kept last.
async function settingsTab({ record = SETTINGS, answers = {}, state = snapshot(), mics = [], hold } = {}) {
  const saves = [];
  const world = { kept: record, mics, saves };
  const p = await h.open('panel.html', {
    answers: {
      get_settings: () => world.kept,
      get_state: state,
      get_transcript: { session_id: null, lines: [], interim: null },
      list_microphones: () => world.mics,
      'event:emit': null,
      get_theme: false,
      set_settings: async ({ settings }) => {
        saves.push(settings);
        if (hold) await hold(settings);
        world.kept = cleanSettings(settings);
        return world.kept;
      },
      ...answers,
    },
  });
  await p.settleUntil(() => p.calls.some((c) => c.command === 'get_transcript' || c.failed));
  await p.page.click('#tabSettings');
  await p.settle();
  return { p, world, saves };
}

function form(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    const switches = {};
    for (const id of ['autoRecord', 'liveTranscript', 'notifyStarted', 'notifyReport', 'shortcutOn', 'launchAtLogin',
      'sendLogs', 'autoUpdate', 'notetakerBar', 'lobbyAudio', 'liveCoaching', 'resumeWork']) switches[id] = $(id).checked;
    return {
      switches,
      watch: [...document.querySelectorAll('#apps input')].filter((b) => b.checked).map((b) => b.dataset.watch),
      language: $('language').value,
      microphone: $('microphone').value,
      mics: [...$('microphone').options].map((o) => [o.value, o.textContent]),
      micState: shown('micState') ? $('micState').textContent : null,
      numbers: [$('startAfter').value, $('endAfter').value, $('quietEnd').value],
      origin: $('origin').value,
      originNote: shown('originNote') ? $('originNote').textContent : null,
      exceptions: [...document.querySelectorAll('#exceptionList .pill > span')].map((s) => s.textContent),
      input: $('exceptionInput').disabled ? 'disabled' : 'enabled',
      add: $('exceptionAdd').disabled ? 'disabled' : 'enabled',
      dim: $('apps').classList.contains('dim'),
      notice: shown('settingsNotice') ? $('settingsNotice').textContent : null,
    };
  });
}

async function clean(p) {
  await p.settle();
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.close();
}

// Types into a field and leaves it, as a person would.
async function enter(p, id, value) {
  await p.page.fill('#' + id, value);
  await p.page.press('#' + id, 'Tab');
  await p.settle();
}

test('the form drawn from a record', async () => {
  const record = {
    ...SETTINGS, auto_record: false, watch: ['zoom', 'browser'], launch_at_login: true, live_transcript: false,
    notify_report_ready: false, start_after_seconds: 30, end_after_seconds: 60, quiet_end_minutes: 0, language: 'de',
    app_origin: 'http://127.0.0.1:8080', exceptions: ['ChatGPT', 'Figma'], resume_work: true, lobby_audio: false,
  };
  const { p } = await settingsTab({ record });
  const f = await form(p);
  assert.deepEqual(f.switches, {
    autoRecord: false, liveTranscript: false, notifyStarted: true, notifyReport: false, shortcutOn: true,
    launchAtLogin: true, sendLogs: true, autoUpdate: true, notetakerBar: true, lobbyAudio: false, liveCoaching: true,
    resumeWork: true,
  });
  assert.deepEqual([f.watch, f.language, f.numbers, f.origin], [['zoom', 'browser'], 'de', ['30', '60', '0'],
    'http://127.0.0.1:8080']);
  assert.equal(f.originNote, 'Connected to 127.0.0.1:8080, not to Tessaril. Changing the address signs this computer out.');
  assert.deepEqual(f.exceptions, ['ChatGPT', 'Figma']);
  assert.equal(f.dim, true);
  // Absent keys: only an exact true turns on auto_record, launch_at_login and resume_work.
  await p.emit('settings-changed', { watch: [] });
  const g = await form(p);
  assert.deepEqual(g.switches, {
    autoRecord: false, liveTranscript: true, notifyStarted: true, notifyReport: true, shortcutOn: true,
    launchAtLogin: false, sendLogs: true, autoUpdate: true, notetakerBar: true, lobbyAudio: true, liveCoaching: true,
    resumeWork: false,
  });
  assert.deepEqual([g.language, g.originNote, g.exceptions, g.numbers], ['', null, [], ['', '', '']]);

  // The language list: the account's own first, then the 58 languages.
  const languages = await p.page.$$eval('#language option', (o) => o.map((x) => [x.value, x.textContent]));
  assert.equal(languages.length, 59);
  assert.deepEqual(languages.slice(0, 3), [['', 'Account setting'], ['en', 'English'], ['af', 'Afrikaans']]);
  assert.deepEqual(languages.find((l) => l[0] === 'ar'), ['ar', 'Arabic (العربية)']);
  await p.emit('recorder-state', snapshot({ account_language: 'pt-BR' }));
  assert.equal(await p.page.$eval('#language option', (o) => o.textContent), 'Account setting: Portuguese');
  assert.equal(await p.page.textContent('#version'), 'Tessaril 0.1.32 for Linux');
  assert.equal(await p.page.textContent('#launchLabel'), 'Start at log-in');
  await p.emit('recorder-state', snapshot({ shortcut: 'taken' }));
  assert.match(await p.page.textContent('#shortcutState'), /^Another app is already using Ctrl\+Alt\+Shift\+R/);
  await p.emit('recorder-state', snapshot({ capture_key: 'taken' }));
  assert.match(await p.page.textContent('#shortcutState'), /Ctrl\+Alt\+Shift\+S, so it does nothing/);
  await p.emit('recorder-state', snapshot({ models: { fast_ready: true, accurate_ready: true } }));
  assert.equal(await p.page.textContent('#modelState'), 'Tessaril speech model ready on this computer.');
  await p.emit('recorder-state', snapshot({ signed_in: false }));
  assert.deepEqual(await p.page.$$eval('#signOut, #signOutAll', (b) => b.map((x) => x.classList.contains('hidden'))),
    [true, true]);
  await clean(p);
});

test('what is read from the form and sent, and what is then shown', async () => {
  const { p, saves } = await settingsTab();
  await p.page.click('#advanced summary');
  const rows = [
    // [field, typed, key, sent, shown after the answer]
    ['startAfter', '500', 'start_after_seconds', 500, '120'],
    ['startAfter', '7.9', 'start_after_seconds', 7, '7'],
    ['startAfter', '0', 'start_after_seconds', 0, '0'],
    ['endAfter', '2', 'end_after_seconds', 2, '3'],
    ['endAfter', '', 'end_after_seconds', 15, '15'],
    ['endAfter', '-5', 'end_after_seconds', 15, '15'],
    ['endAfter', '700', 'end_after_seconds', 700, '600'],
    ['quietEnd', '', 'quiet_end_minutes', 5, '5'],
    ['quietEnd', '0', 'quiet_end_minutes', 0, '0'],
    ['quietEnd', '123456789012345678901234', 'quiet_end_minutes', Number.MAX_SAFE_INTEGER, '120'],
  ];
  for (const [id, typed, key, sent, shown] of rows) {
    await enter(p, id, typed);
    assert.equal(saves.at(-1)[key], sent, `${id} ${typed}`);
    const f = await form(p);
    assert.equal(f.numbers[['startAfter', 'endAfter', 'quietEnd'].indexOf(id)], shown, `${id} ${typed}`);
  }
  // The address: empty is the built-in origin; a host in capitals with a "/" is kept as its origin.
  await enter(p, 'origin', '');
  assert.equal(saves.at(-1).app_origin, 'https://app.tessaril.example');
  assert.equal((await form(p)).originNote, null);
  await enter(p, 'origin', '  https://Notes.Example.COM/ ');
  assert.equal(saves.at(-1).app_origin, 'https://Notes.Example.COM/');
  assert.deepEqual([(await form(p)).origin, (await form(p)).originNote], ['https://notes.example.com',
    'Connected to notes.example.com, not to Tessaril. Changing the address signs this computer out.']);
  // A switch and an application box send the whole record.
  await p.page.click('label.switch:has(#sendLogs)');
  await p.settle();
  await p.page.click('#apps input[data-watch="slack"]');
  await p.settle();
  const last = saves.at(-1);
  assert.deepEqual(Object.keys(last).sort(), Object.keys(SETTINGS).sort());
  assert.deepEqual([last.send_logs, last.watch], [false, ['teams', 'zoom', 'meet', 'webex', 'slack']]);
  await clean(p);
});

test('a refused save is said on the Settings tab and keeps what was typed until the next record', async () => {
  const { p, world, saves } = await settingsTab();
  await p.page.click('#advanced summary');
  await enter(p, 'origin', 'http://notes.example.com');
  assert.equal(saves.length, 1);
  let f = await form(p);
  assert.deepEqual([f.notice, f.origin, f.originNote],
    ['Plain http is only allowed for localhost; use https://', 'http://notes.example.com', null]);
  await enter(p, 'origin', 'https://app.tessaril.example/login');
  f = await form(p);
  assert.deepEqual([f.notice, f.origin], [
    'The Tessaril address is just the site, such as https://app.tessaril.example', 'https://app.tessaril.example/login']);
  // Every change reads the typed address again, and is refused with it; the switch keeps its new place.
  await p.page.click('label.switch:has(#autoUpdate)');
  await p.settle();
  assert.equal(saves.length, 3);
  assert.deepEqual([saves.at(-1).app_origin, saves.at(-1).auto_update], ['https://app.tessaril.example/login', false]);
  f = await form(p);
  assert.deepEqual([f.notice, f.origin, f.switches.autoUpdate], [
    'The Tessaril address is just the site, such as https://app.tessaril.example', 'https://app.tessaril.example/login',
    false]);
  // The next record puts the form back to what is in force.
  await p.emit('settings-changed', world.kept);
  f = await form(p);
  assert.deepEqual([f.origin, f.switches.autoUpdate], ['https://app.tessaril.example', true]);
  // The next change is saved and clears the notice.
  await p.page.click('label.switch:has(#sendLogs)');
  await p.settle();
  assert.deepEqual([saves.length, saves.at(-1).app_origin, saves.at(-1).send_logs], [4, 'https://app.tessaril.example', false]);
  assert.equal((await form(p)).notice, null);
  await clean(p);
});

test('saves go out one at a time, in order, and the form ends with the last answer', async () => {
  const releases = [];
  const { p, saves } = await settingsTab({ hold: () => new Promise((resolve) => releases.push(resolve)) });
  await p.page.click('label.switch:has(#autoUpdate)');
  await p.page.click('label.switch:has(#sendLogs)');
  await p.settle();
  assert.equal(saves.length, 1);  // the second waits for the first answer
  assert.deepEqual([saves[0].auto_update, saves[0].send_logs], [false, true]);
  releases.shift()();
  await p.settle();
  assert.equal(saves.length, 2);
  assert.deepEqual([saves[1].auto_update, saves[1].send_logs], [false, false]);
  releases.shift()();
  await p.settle();
  assert.deepEqual([(await form(p)).switches.autoUpdate, (await form(p)).switches.sendLogs], [false, false]);
  await clean(p);
});

test('before the first record nothing is saved and the exceptions stay off', async () => {
  const { p, saves } = await settingsTab({ answers: { get_settings: () => new Promise(() => {}) } });
  let f = await form(p);
  assert.deepEqual([f.input, f.add], ['disabled', 'disabled']);
  await p.page.click('label.switch:has(#autoUpdate)');
  await p.page.click('#apps input[data-watch="zoom"]');
  await p.settle();
  assert.deepEqual(saves, []);
  await p.emit('settings-changed', SETTINGS);
  f = await form(p);
  assert.deepEqual([f.input, f.add], ['enabled', 'disabled']);
  await clean(p);
});

test('a field being typed in is not refilled by another window\'s change until it loses the focus', async () => {
  const { p, saves } = await settingsTab();
  await p.page.click('#advanced summary');
  await p.page.fill('#startAfter', '4');
  await p.emit('settings-changed', { ...SETTINGS, start_after_seconds: 9, auto_update: false });
  let f = await form(p);
  assert.deepEqual([f.numbers[0], f.switches.autoUpdate], ['4', false]);
  await p.page.press('#startAfter', 'Enter');
  await p.settle();
  assert.equal(saves.at(-1).start_after_seconds, 4);
  // Left without a change: refilled from the record in force.
  await p.page.focus('#endAfter');
  await p.emit('settings-changed', { ...SETTINGS, end_after_seconds: 40 });
  assert.equal((await form(p)).numbers[1], '15');
  await p.page.focus('#quietEnd');
  await p.settle();
  f = await form(p);
  assert.equal(f.numbers[1], '40');
  assert.equal(saves.length, 1);
  await clean(p);
});

test('exceptions: the key rule, the limits, adding and removing', async () => {
  const keys = [
    ['https://www.Example.com/path', 'example'], ['Zoom Phone.app', 'zoomphoneapp'], ['chat.openai.com', 'chat'],
    ['  ChatGPT  ', 'chatgpt'], ['Ünïcødé-Tool', 'ünïcødétool'], ['a.bcd', 'a'], ['日本語アプリ', '日本語アプリ'],
    ['https://www.www.Example.com', 'example'], ['www.https://zoom.us', 'zoom'],
  ];
  for (const [t, key] of keys) assert.equal(exceptionKey(t), key, t);

  const { p, saves } = await settingsTab({ record: { ...SETTINGS, exceptions: ['https://www.Example.com/path'] } });
  const canAdd = async (typed) => {
    await p.page.fill('#exceptionInput', typed);
    return (await form(p)).add === 'enabled';
  };
  const table = [
    ['example', false], ['EXAMPLE.org', false], ['www.example.net', false], ['Figma', true], ['ab', false],
    ['a.bcd', false], ['abc', true], ['Zoom Phone.app', true], ['x'.repeat(80), true],
    ['   ', false],
  ];
  for (const [typed, want] of table) assert.equal(await canAdd(typed), want, typed);
  // The box stops typing at 80; a longer text put there by other means cannot be added.
  await p.page.fill('#exceptionInput', 'y'.repeat(81));
  assert.equal((await p.page.inputValue('#exceptionInput')).length, 80);
  await p.page.$eval('#exceptionInput', (i) => {
    i.value = 'z'.repeat(81);
    i.dispatchEvent(new Event('input'));
  });
  assert.equal((await form(p)).add, 'disabled');

  await p.page.fill('#exceptionInput', '  Figma  ');
  await p.page.press('#exceptionInput', 'Enter');
  await p.settle();
  assert.deepEqual(saves.at(-1).exceptions, ['https://www.Example.com/path', 'Figma']);
  let f = await form(p);
  assert.deepEqual([f.exceptions, await p.page.inputValue('#exceptionInput')],
    [['https://www.Example.com/path', 'Figma'], '']);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'exceptionInput');
  assert.equal(await p.page.getAttribute('#exceptionList .pill:nth-child(2) button', 'aria-label'), 'Remove Figma');
  await p.page.click('#exceptionList .pill:first-child button');
  await p.settle();
  assert.deepEqual(saves.at(-1).exceptions, ['Figma']);

  // Twenty entries: the field is off; removing one turns it on again.
  const many = Array.from({ length: 20 }, (_, i) => `Application ${String.fromCharCode(65 + i)}`);
  await p.emit('settings-changed', { ...SETTINGS, exceptions: many });
  f = await form(p);
  assert.deepEqual([f.exceptions.length, f.input], [20, 'disabled']);
  await p.page.click('#exceptionList .pill:last-child button');
  await p.settle();
  f = await form(p);
  assert.deepEqual([f.exceptions.length, f.input], [19, 'enabled']);
  // Outside text stays text.
  await p.emit('settings-changed', { ...SETTINGS, exceptions: ['<b>bold</b> app'] });
  assert.deepEqual((await form(p)).exceptions, ['<b>bold</b> app']);
  assert.equal(await p.page.$$eval('#exceptionList b', (b) => b.length), 0);
  await clean(p);
});

test('a stored language the list lacks keeps its own entry', async () => {
  const { p, saves } = await settingsTab({ record: { ...SETTINGS, language: 'hi' } });
  assert.equal((await form(p)).language, 'hi');
  await p.page.click('label.switch:has(#autoUpdate)');
  await p.settle();
  assert.equal(saves.at(-1).language, 'hi');
  await p.page.selectOption('#language', 'fr');
  await p.settle();
  assert.equal(saves.at(-1).language, 'fr');
  assert.equal(await p.page.$$eval('#language option[value="hi"]', (o) => o.length), 0);
  await clean(p);
});

test('the microphone list: kept choices, the state line, fitted names, refreshed while Settings is in front', async () => {
  const { p, world, saves } = await settingsTab({
    record: { ...SETTINGS, microphone: 'Jabra Evolve2 65' }, mics: ['Built-in Audio Analog Stereo'],
  });
  let f = await form(p);
  assert.deepEqual(f.mics, [['', 'Same as the call'], ['Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo'],
    ['Jabra Evolve2 65', 'Jabra Evolve2 65 (not connected)']]);
  assert.deepEqual([f.microphone, f.micState], ['Jabra Evolve2 65', 'Not connected, so the call\'s microphone is used.']);
  // Saving another setting keeps the unplugged choice.
  await p.page.click('label.switch:has(#sendLogs)');
  await p.settle();
  assert.equal(saves.at(-1).microphone, 'Jabra Evolve2 65');
  await p.emit('recorder-state', snapshot({ phase: 'recording', mic: 'Built-in Audio Analog Stereo' }));
  await p.page.click('#tabSettings');
  await p.settle();
  assert.equal((await form(p)).micState, 'In use: Built-in Audio Analog Stereo');
  await p.emit('recorder-state', snapshot());

  // Plugged in while Settings is open: the 5 s refresh finds it, never while the list has the focus.
  world.mics = ['Built-in Audio Analog Stereo', 'Jabra Evolve2 65'];
  await p.page.focus('#microphone');
  await p.page.clock.runFor(5000);
  await p.settle();
  assert.equal((await form(p)).mics.length, 3);
  assert.match((await form(p)).mics[2][1], /not connected/);
  await p.page.focus('#tabSettings');
  await p.settle();  // losing the focus refreshes too
  f = await form(p);
  assert.deepEqual(f.mics[2], ['Jabra Evolve2 65', 'Jabra Evolve2 65']);
  assert.equal(f.micState, null);
  const calls = () => p.calls.filter((c) => c.command === 'list_microphones').length;
  const before = calls();
  await p.page.clock.runFor(5000);
  await p.settle();
  assert.equal(calls(), before + 1);
  // The same list again is not rebuilt.
  await p.page.$eval('#microphone option:last-child', (o) => { o.dataset.mark = 'kept'; });
  await p.page.clock.runFor(5000);
  await p.settle();
  assert.equal(await p.page.$eval('#microphone option:last-child', (o) => o.dataset.mark ?? null), 'kept');
  // On the Recorder tab the timer asks nothing.
  await p.page.click('#tabRecorder');
  const onRecorder = calls();
  await p.page.clock.runFor(15000);
  await p.settle();
  assert.equal(calls(), onRecorder);

  // Long names that would read alike when cut at the end are cut in the middle, the suffix kept whole.
  await p.page.click('#tabSettings');
  await p.page.setViewportSize({ width: 300, height: 700 });
  world.mics = ['USB Audio Device Conference Speakerphone Left', 'USB Audio Device Conference Speakerphone Right'];
  await p.emit('settings-changed', { ...SETTINGS, microphone: 'A very long headset name that is unplugged now' });
  await p.page.click('#tabSettings');
  await p.settle();
  f = await form(p);
  const [, left, right, gone] = f.mics.map((m) => m[1]);
  assert.ok(left.includes('…') && right.includes('…'), `${left} | ${right}`);
  assert.ok(left.endsWith('Left') && right.endsWith('Right'), `${left} | ${right}`);
  assert.ok(gone.endsWith('… (not connected)'), gone);
  assert.equal(await p.page.$eval('#microphone option:nth-child(2)', (o) => o.title),
    'USB Audio Device Conference Speakerphone Left');
  await p.page.screenshot({ path: path.join(await outputDir(), 'panel-settings.png'), fullPage: false });
  await clean(p);
});

test('the footer links', async () => {
  const { p } = await settingsTab({ answers: { open_log_folder: null, sign_out: null, open_portal: null } });
  for (const id of ['logFolder', 'signOut', 'signOutAll']) await p.page.click('#' + id);
  await p.settle();
  assert.deepEqual(p.calls.filter((c) => ['open_log_folder', 'sign_out', 'open_portal'].includes(c.command))
    .map((c) => [c.command, c.args]), [['open_log_folder', {}], ['sign_out', {}], ['open_portal', { path: '/settings/security' }]]);
  await clean(p);
});
