// The screen-moment page in a real browser: what it shows of the pending
// moment, the drag that chooses the part (clamping, reverse drags, the 8 px
// rule, a click), the marks, the note's limit, a failed save that keeps the
// choice and a second save that works, Cancel and Escape, the gone message,
// and that nothing is drawn while nothing changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, outputDir, CLOCK_START } from './harness.mjs';
import path from 'node:path';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

// A picture of known shapes, standing in for the program's PNG.
const PREVIEW = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="900">' +
  '<rect width="1600" height="900" fill="#2b3a67"/><rect x="120" y="100" width="700" height="420" fill="#f4f4f4"/>' +
  '<rect x="160" y="150" width="300" height="40" fill="#75b900"/><rect x="900" y="100" width="560" height="700" fill="#e3e6df"/>' +
  '</svg>');
const VIEW = { preview: PREVIEW, title: 'Weekly planning', captured_at_ms: CLOCK_START.getTime(), width: 1600, height: 900 };

async function opened(answers = {}) {
  const p = await h.open('capture.html', { answers: { capture_get: VIEW, ...answers } });
  await p.settleUntil(async () => !(await p.page.$eval('#save', (b) => b.disabled)));
  return p;
}

async function frameBox(p) { return p.page.$eval('#frame', (f) => { const r = f.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; }); }
async function drag(p, from, to) {
  const b = await frameBox(p);
  const point = ([fx, fy]) => [b.x + fx * b.width, b.y + fy * b.height];
  await p.page.mouse.move(...point(from));
  await p.page.mouse.down();
  await p.page.mouse.move(...point(to), { steps: 3 });
  await p.page.mouse.up();
}
const saves = (p) => p.calls.filter((c) => c.command === 'capture_save');
// Save pressed, then waited for until the page has its answer: a refused save gives Save
// back, an accepted one leaves the page saving until the program closes it.
async function answered(p, before) {
  await p.settleUntil(async () => {
    const all = saves(p);
    if (all.length <= before) return false;
    return !all[all.length - 1].failed || !(await p.page.$eval('#save', (b) => b.disabled));
  });
}
async function saveArgs(p) {
  const before = saves(p).length;
  await p.page.click('#save');
  await answered(p, before);
  const all = saves(p);
  return all[all.length - 1]?.args;
}
const near = (actual, expected) => {
  for (const k of ['left', 'top', 'width', 'height']) {
    assert.ok(Math.abs(actual[k] - expected[k]) < 2e-3, `${k}: ${actual[k]} is not ${expected[k]}`);
  }
};

test('the page shows the moment: title and time, the picture fitted to the stage, Save ready, the note focused', async () => {
  const p = await opened();
  assert.equal(await p.page.title(), 'Capture screen');
  assert.equal(await p.page.textContent('h1'), 'Capture screen');
  const time = await p.page.evaluate((ms) => new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }), VIEW.captured_at_ms);
  assert.equal(await p.page.textContent('#sub'), `Weekly planning · ${time}`);
  assert.equal(await p.page.getAttribute('#shot', 'alt'), 'The screen as it was');
  assert.equal(await p.page.getAttribute('#shot', 'src'), PREVIEW);
  const stage = await p.page.$eval('#stage', (s) => ({ w: s.clientWidth, h: s.clientHeight }));
  const scale = Math.min(stage.w / 1600, stage.h / 900, 1);
  const box = await frameBox(p);
  assert.equal(box.width, Math.max(1, Math.floor(1600 * scale)));
  assert.equal(box.height, Math.max(1, Math.floor(900 * scale)));
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'note');
  assert.equal(await p.page.$eval('#all', (b) => b.disabled), true);
  assert.equal(await p.page.getAttribute('#note', 'maxlength'), '280');
  assert.equal(await p.page.getAttribute('#note', 'placeholder'), 'What is this?');
  assert.equal(await p.page.getAttribute('#note', 'autocomplete'), 'off');
  assert.deepEqual(await p.page.$$eval('.chip', (cs) => cs.map((c) => [c.dataset.mark, c.textContent, c.getAttribute('aria-pressed')])),
    [['decision', 'Decision', 'false'], ['task', 'Task', 'false'], ['question', 'Question', 'false'], ['important', 'Important', 'false']]);
  // The window is granted the three capture commands alone: the page asks nothing else (the
  // portal's theme included), and no call of it, no listen either, is refused.
  assert.deepEqual(p.calls.filter((c) => c.refused), []);
  assert.deepEqual(p.calls, [{ command: 'capture_get', args: {} }]);
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);

  // A window resized refits the picture, shape kept.
  await p.page.setViewportSize({ width: 700, height: 560 });
  const stage2 = await p.page.$eval('#stage', (s) => ({ w: s.clientWidth, h: s.clientHeight }));
  const scale2 = Math.min(stage2.w / 1600, stage2.h / 900, 1);
  await p.settleUntil(async () => (await frameBox(p)).width === Math.floor(1600 * scale2));
  const after = await frameBox(p);
  assert.equal(after.width, Math.floor(1600 * scale2));
  assert.equal(after.height, Math.floor(900 * scale2));
  await p.page.setViewportSize({ width: 900, height: 600 });
  await p.page.close();
});

test('a small picture is drawn at its own size; a title of "" or null leaves the time alone', async () => {
  for (const title of ['', null]) {
    const p = await opened({ capture_get: { ...VIEW, title, width: 200, height: 100 } });
    const box = await frameBox(p);
    assert.deepEqual([box.width, box.height], [200, 100]);
    const time = await p.page.evaluate((ms) => new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }), VIEW.captured_at_ms);
    assert.equal(await p.page.textContent('#sub'), time);
    await p.page.close();
  }
});

test('the drag chooses the part: fractions of the frame, either direction, clamped at its edges', async () => {
  const rows = [
    { from: [0.25, 0.25], to: [0.75, 0.5], sel: { left: 0.25, top: 0.25, width: 0.5, height: 0.25 } },
    { from: [0.75, 0.5], to: [0.25, 0.25], sel: { left: 0.25, top: 0.25, width: 0.5, height: 0.25 } },
    { from: [0.9, 0.1], to: [0.1, 0.9], sel: { left: 0.1, top: 0.1, width: 0.8, height: 0.8 } },
    { from: [0.5, 0.5], to: [-0.4, 1.6], sel: { left: 0, top: 0.5, width: 0.5, height: 0.5 } },
    { from: [0.5, 0.5], to: [1.7, -0.3], sel: { left: 0.5, top: 0, width: 0.5, height: 0.5 } },
  ];
  for (const row of rows) {
    const p = await opened({ capture_save: null });
    await drag(p, row.from, row.to);
    assert.equal(await p.page.$eval('#sel', (s) => s.classList.contains('hidden')), false);
    assert.equal(await p.page.$eval('#all', (b) => b.disabled), false);
    const args = await saveArgs(p);
    near(args.sel, row.sel);
    assert.deepEqual([args.note, args.mark], ['', null]);
    await p.page.close();
  }
});

test('under 8 px either way keeps it all; a click keeps the selection as it was; Keep it all drops it', async () => {
  const p = await opened({ capture_save: () => { throw new Error('once more'); } });
  const b = await frameBox(p);
  const px = (n) => n / b.width;
  const py = (n) => n / b.height;
  const whole = { left: 0, top: 0, width: 1, height: 1 };
  // 7 px wide, 7 px high: dropped; 8 × 8: kept (whole pixels of the page, from a whole pixel).
  const x0 = Math.ceil(b.x + 0.2 * b.width), y0 = Math.ceil(b.y + 0.2 * b.height);
  for (const [w, hgt, kept] of [[7, 40, false], [40, 7, false], [8, 8, true]]) {
    await p.page.$eval('#all', (a) => { if (!a.disabled) a.click(); });
    await p.page.mouse.move(x0, y0);
    await p.page.mouse.down();
    await p.page.mouse.move(x0 + w, y0 + hgt, { steps: 2 });
    await p.page.mouse.up();
    const args = await saveArgs(p);
    if (kept) near(args.sel, { left: (x0 - b.x) / b.width, top: (y0 - b.y) / b.height, width: px(8), height: py(8) });
    else assert.deepEqual(args.sel, whole);
  }
  // A selection, then a press and release without a move elsewhere: the selection stays.
  await drag(p, [0.1, 0.1], [0.6, 0.7]);
  await p.page.mouse.move(b.x + 0.9 * b.width, b.y + 0.9 * b.height);
  await p.page.mouse.down();
  await p.page.mouse.up();
  near((await saveArgs(p)).sel, { left: 0.1, top: 0.1, width: 0.5, height: 0.6 });
  // Keep it all.
  await p.page.click('#all');
  assert.equal(await p.page.$eval('#sel', (s) => s.classList.contains('hidden')), true);
  assert.equal(await p.page.$eval('#all', (b) => b.disabled), true);
  assert.deepEqual((await saveArgs(p)).sel, whole);
  // With no selection at all, a click still keeps it all.
  await p.page.mouse.click(b.x + 10, b.y + 10);
  assert.deepEqual((await saveArgs(p)).sel, whole);
  await p.page.close();
});

test('marks: a chip chooses, the same chip again clears, another moves the mark', async () => {
  const p = await opened({ capture_save: () => { throw new Error('again'); } });
  const pressed = () => p.page.$$eval('.chip', (cs) => cs.filter((c) => c.getAttribute('aria-pressed') === 'true').map((c) => c.dataset.mark));
  await p.page.click('[data-mark="task"]');
  assert.deepEqual(await pressed(), ['task']);
  assert.equal((await saveArgs(p)).mark, 'task');
  await p.page.click('[data-mark="task"]');
  assert.deepEqual(await pressed(), []);
  assert.equal((await saveArgs(p)).mark, null);
  await p.page.click('[data-mark="question"]');
  await p.page.click('[data-mark="decision"]');
  assert.deepEqual(await pressed(), ['decision']);
  assert.equal((await saveArgs(p)).mark, 'decision');
  await p.page.close();
});

test('the note takes at most 280 characters and is sent as typed; Enter saves', async () => {
  const p = await opened({ capture_save: null });
  await p.page.focus('#note');
  await p.page.keyboard.insertText('  ' + 'x'.repeat(300));
  assert.equal((await p.page.inputValue('#note')).length, 280);
  await p.page.fill('#note', '  Budget: "approved"  ');
  await p.page.press('#note', 'Enter');
  await answered(p, 0);
  assert.deepEqual(saves(p).map((c) => c.args),
    [{ sel: { left: 0, top: 0, width: 1, height: 1 }, note: '  Budget: "approved"  ', mark: null }]);
  // Saving: everything held, Save reads "Saving…", a second Enter sends nothing more, Escape closes nothing.
  assert.deepEqual(await p.page.$eval('#save', (b) => [b.disabled, b.textContent]), [true, 'Saving…']);
  assert.equal(await p.page.$eval('#note', (n) => n.disabled), true);
  assert.deepEqual(await p.page.$$eval('.chip', (cs) => cs.map((c) => c.disabled)), [true, true, true, true]);
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.equal(p.calls.length, 2);
  await p.page.close();
});

test('a failed save shows the text, keeps the choice and works the second time', async () => {
  let tries = 0;
  const answers = {
    capture_save: () => {
      tries += 1;
      if (tries === 1) throw new Error("You're signed out of Tessaril. Open Tessaril, sign in, then try again.");
      if (tries === 2) throw new Error('   ');
      return null;
    },
  };
  const p = await opened(answers);
  await drag(p, [0.2, 0.3], [0.6, 0.8]);
  await p.page.click('[data-mark="important"]');
  await p.page.fill('#note', 'the chart');
  await p.page.click('#save');
  await answered(p, 0);
  assert.equal(await p.page.textContent('#err'), "You're signed out of Tessaril. Open Tessaril, sign in, then try again.");
  assert.equal(await p.page.getAttribute('#err', 'role'), 'alert');
  assert.deepEqual(await p.page.$eval('#save', (b) => [b.disabled, b.textContent]), [false, 'Save']);
  assert.equal(await p.page.$eval('#sel', (s) => s.classList.contains('hidden')), false);
  assert.equal(await p.page.inputValue('#note'), 'the chart');
  await p.page.click('#save');
  await answered(p, 1);
  assert.equal(await p.page.textContent('#err'), 'The screen moment could not be saved. Try again.');
  await p.page.click('#save');
  await answered(p, 2);
  assert.equal(await p.page.textContent('#err'), '');
  const sent = saves(p).map((c) => c.args);
  assert.equal(sent.length, 3);
  for (const args of sent) {
    near(args.sel, { left: 0.2, top: 0.3, width: 0.4, height: 0.5 });
    assert.deepEqual([args.note, args.mark], ['the chart', 'important']);
  }
  assert.deepEqual(await p.page.$eval('#save', (b) => [b.disabled, b.textContent]), [true, 'Saving…']);
  await p.page.close();
});

test('Cancel and Escape ask to close; a failed close leaves the page as it is', async () => {
  const p = await opened({ capture_close: () => { throw new Error('no window'); } });
  await p.page.click('#cancel');
  await p.page.keyboard.press('Escape');
  await p.settleUntil(() => p.calls.length === 3);
  assert.deepEqual(p.calls.map((c) => c.command), ['capture_get', 'capture_close', 'capture_close']);
  assert.deepEqual(p.errors, []);
  await p.page.close();
});

test('nothing pending, or the bridge failing: only the gone message, Save held, Escape still closes', async () => {
  for (const answer of [null, () => { throw new Error('broken'); }]) {
    const p = await h.open('capture.html', { answers: { capture_get: answer, capture_close: null } });
    await p.settleUntil(async () => !(await p.page.$eval('#gone', (g) => g.classList.contains('hidden'))));
    assert.equal(await p.page.textContent('#gone'), 'This screen moment is gone. Capture the screen again.');
    assert.equal(await p.page.$eval('#frame', (f) => f.classList.contains('hidden')), true);
    assert.equal(await p.page.$eval('#save', (b) => b.disabled), true);
    await p.page.press('#note', 'Enter');
    await p.page.keyboard.press('Escape');
    await p.settleUntil(() => p.calls.length === 2);
    assert.deepEqual(p.calls.map((c) => c.command), ['capture_get', 'capture_close']);
    await p.page.close();
  }
});

test('nothing is drawn while nothing changes, and the page looks right', async () => {
  const p = await opened();
  await p.page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((m) => { window.__mutations += m.length; })
      .observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  });
  await p.page.clock.runFor(10 * 60 * 1000);
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.__mutations), 0);
  await drag(p, [0.06, 0.1], [0.53, 0.6]);
  await p.page.click('[data-mark="decision"]');
  await p.page.fill('#note', 'The plan for the quarter');
  await p.page.screenshot({ path: path.join(await outputDir(), 'capture.png') });
  await p.page.close();
});
