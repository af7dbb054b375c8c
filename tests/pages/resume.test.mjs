// The "Back to your work" card's page in a real browser with a stand-in
// bridge: the 2 s read with stale answers dropped, the rows, the call
// section's texts, the hint for windows the desktop kept behind, the fit
// between 180 and 640, the close, and outside text shown only as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, outputDir } from './harness.mjs';
import path from 'node:path';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const row = (app, title, extra = {}) => ({ app, title, now: null, open: true, back: false, ...extra });
const VIEW = {
  rows: [
    row('Gedit', 'Budget <b>draft</b>'),
    row('Excel', '', { now: 'Plan v2' }),
    row('Word', 'Minutes', { open: false }),
  ],
  call: { state: 'preparing', link: '/post-meeting/m-1' },
};

const gets = (p) => p.calls.filter((c) => c.command === 'resume_get').length;
const fits = (p) => p.calls.filter((c) => c.command === 'resume_fit').map((c) => c.args.height);
const rows = (p) => p.page.$$eval('#windows .work', (boxes) => boxes.map((b) => ({
  app: b.querySelector('.app').textContent,
  title: b.querySelector('.work-title').textContent,
  now: b.querySelector('.now').hidden ? null : b.querySelector('.now').textContent,
  button: b.querySelector('button').textContent,
  disabled: b.querySelector('button').disabled,
  back: b.querySelector('button').classList.contains('back'),
  aria: b.querySelector('button').getAttribute('aria-label'),
  note: b.querySelector('.work-note').hidden ? null : b.querySelector('.work-note').textContent,
})));

async function opened(answers) {
  const p = await h.open('resume.html', { answers: { resume_fit: null, resume_close: null, ...answers } });
  await p.settle();
  await p.page.clock.runFor(20);  // the fit waits for an animation frame
  await p.settle();
  return p;
}

test('the rows and the call as the view gives them, outside text only as text', async () => {
  const p = await opened({ resume_get: VIEW });
  assert.equal(await p.page.title(), 'Back to your work');
  assert.equal(await p.page.isHidden('#loading'), true);
  assert.equal(await p.page.isVisible('#content'), true);
  assert.deepEqual(await rows(p), [
    { app: 'Gedit', title: 'Budget <b>draft</b>', now: null, button: 'Bring back', disabled: false, back: false,
      aria: 'Bring back: Budget <b>draft</b>', note: null },
    { app: 'Excel', title: 'Excel', now: 'Now shows: Plan v2', button: 'Bring back', disabled: false, back: false,
      aria: 'Bring back: Excel', note: null },
    { app: 'Word', title: 'Minutes', now: null, button: 'Closed', disabled: true, back: false,
      aria: 'Closed: Minutes', note: null },
  ]);
  assert.equal(await p.page.$$eval('#windows b', (b) => b.length), 0);
  assert.equal(await p.page.textContent('#callStatus'), 'Your report is being written. Its follow-up will appear here.');
  assert.equal(await p.page.isVisible('#report'), true);
  assert.equal(await p.page.isHidden('#noWindows'), true);
  assert.deepEqual(await p.page.$eval('#bringAll', (b) => [b.textContent, b.disabled]), ['Bring all back', false]);
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  await p.page.screenshot({ path: path.join(await outputDir(), 'resume.png') });
  await p.page.close();
});

test('reads every 2 s, redraws nothing that did not change, and drops a stale answer', async () => {
  let view = VIEW;
  let hold = null;
  const p = await opened({
    resume_get: () => (hold ? new Promise((resolve) => { hold = resolve; }) : view),
    resume_bring_back: () => ({ ...view, rows: view.rows.map((r, i) => (i === 0 ? { ...r, back: true } : r)) }),
  });
  assert.equal(gets(p), 1);
  await p.page.evaluate(() => { document.querySelector('#windows .work').dataset.mark = 'kept'; });
  await p.page.clock.runFor(1979);  // 2 s after the first read, less the frame the fit waited for
  await p.settle();
  assert.equal(gets(p), 1);
  await p.page.clock.runFor(1);
  await p.settle();
  assert.equal(gets(p), 2);
  // The same number of rows: the row elements stay, so focus and presses survive the poll.
  assert.equal(await p.page.$eval('#windows .work', (b) => b.dataset.mark), 'kept');

  // A read in flight, then a bring-back: the read's late answer is thrown away.
  hold = true;
  await p.page.clock.runFor(2000);
  await p.settle();
  assert.equal(gets(p), 3);
  const late = hold;
  await p.page.click('#windows .work button');
  await p.settle();
  assert.equal((await rows(p))[0].button, 'Brought back');
  late({ rows: [], call: { state: 'not_recorded' } });
  await p.settle();
  assert.equal((await rows(p)).length, 3);
  assert.equal((await rows(p))[0].back, true);
  assert.deepEqual(p.errors, []);
  await p.page.close();
});

test('the call section by state', async () => {
  const item = (i) => ({ kind: 'task', label: 'To do', text: `Task <i>${i}</i>`, detail: i ? null : 'Detail',
    quote: i ? null : 'What was said\nover two lines', link: `/post-meeting/m-1?line=${i}` });
  const cases = [
    [{ state: 'not_recorded' }, 'No recording was linked to this call.', false, 0, null],
    [{ state: 'no_report', link: '/l', reason: 'Too little was said for a report.' }, 'Too little was said for a report.', true, 0, null],
    [{ state: 'no_report', link: '/l', reason: '' }, 'There is no report for this call.', true, 0, null],
    [{ state: 'failed', link: '/l' }, "This call's follow-up could not be read. Open the report to check.", true, 0, null],
    [{ state: 'ready', link: '/l', items: [], more: 0, partial: false }, 'No open tasks or connections found from this call.', true, 0, null],
    [{ state: 'ready', link: '/l', items: [item(0), item(1)], more: 3, partial: false },
      'The follow-up worth carrying into your work.', true, 2, 'Showing 2 of 5 follow-up items.'],
    [{ state: 'ready', link: '/l', items: [item(0)], more: 0, partial: true }, 'Some of this could not be read.', true, 1, null],
    [{ state: 'strange', link: '' }, 'Call details could not be read. Open the report to check.', false, 0, null],
  ];
  for (const [call, status, report, count, more] of cases) {
    const p = await opened({ resume_get: { rows: [], call }, resume_open: null });
    const label = JSON.stringify(call);
    assert.equal(await p.page.textContent('#callStatus'), status, label);
    assert.equal(await p.page.isVisible('#report'), report, label);
    assert.equal(await p.page.$$eval('.call-item', (a) => a.length), count, label);
    assert.equal(await p.page.isVisible('#more') ? await p.page.textContent('#more') : null, more, label);
    assert.equal(await p.page.isVisible('#noWindows'), true, label);
    assert.equal(await p.page.$eval('#bringAll', (b) => b.disabled), true, label);
    if (count === 2) {
      assert.equal(await p.page.textContent('.call-item .call-title'), 'Task <i>0</i>');
      assert.equal(await p.page.$$eval('.call-item i', (i) => i.length), 0);
      assert.equal(await p.page.textContent('.call-item blockquote'), 'What was said\nover two lines');
      assert.equal(await p.page.$$eval('.call-item blockquote', (q) => q.length), 1);
      assert.equal(await p.page.getAttribute('.call-item .source', 'aria-label'), 'Show source: Task <i>0</i>');
      await p.page.click('.call-item:nth-child(2) .source');
      await p.page.click('#report');
      await p.settle();
      assert.deepEqual(p.calls.filter((c) => c.command === 'resume_open').map((c) => c.args), [{ which: 1 }, { which: null }]);
    }
    await p.page.close();
  }
});

test('Bring all back sends the open rows not back; a row the desktop kept behind shows its hint', async () => {
  const answer = {
    rows: [row('A', 'a', { back: true }), row('B', 'b'), VIEW.rows[2]],
    call: VIEW.call,
  };
  const p = await opened({ resume_get: VIEW, resume_bring_back: answer });
  await p.page.click('#bringAll');
  await p.settle();
  assert.deepEqual(p.calls.filter((c) => c.command === 'resume_bring_back').map((c) => c.args), [{ rows: [0, 1] }]);
  const drawn = await rows(p);
  assert.deepEqual(drawn.map((r) => [r.button, r.back, r.disabled]),
    [['Brought back', true, true], ['Bring back', false, false], ['Closed', false, true]]);
  assert.deepEqual(drawn.map((r) => r.note), [null, 'Your desktop kept this one behind. Click it in the taskbar.', null]);
  await p.page.close();
});

test('the card fits its content between 180 and 640 and sends a height once', async () => {
  const p = await opened({ resume_get: VIEW });
  const first = fits(p);
  assert.equal(first.length, 1);
  assert.ok(first[0] >= 180 && first[0] <= 640 && Number.isInteger(first[0]), String(first));
  await p.page.clock.runFor(2000);
  await p.settle();
  await p.page.clock.runFor(20);
  await p.settle();
  assert.deepEqual(fits(p), first);  // the same content: no second call
  await p.page.close();

  const many = { rows: Array.from({ length: 6 }, (_v, i) => row('App', `Window ${i}`)),
    call: { state: 'ready', link: '/l', items: Array.from({ length: 5 }, (_v, i) => ({ kind: 'task', label: 'To do',
      text: 'A long follow-up item '.repeat(8) + i, detail: 'Detail', quote: 'Quote', link: '/l' })), more: 4, partial: false } };
  const tall = await opened({ resume_get: many });
  assert.deepEqual(fits(tall), [640]);
  assert.ok(await tall.page.$eval('#content', (c) => c.scrollHeight > c.clientHeight));
  await tall.page.close();

  const small = await opened({ resume_get: { rows: [], call: { state: 'not_recorded' } } });
  assert.deepEqual(fits(small), [Math.max(180, fits(small)[0])]);
  await small.page.close();
});

test('a null answer, Close or Escape close the card once; a failed read clears it and offers Try again', async () => {
  const p = await opened({ resume_get: null });
  assert.deepEqual(p.calls.map((c) => c.command).filter((c) => c !== 'resume_fit' && c !== 'get_theme'), ['resume_get', 'resume_close']);
  await p.page.keyboard.press('Escape');
  await p.page.clock.runFor(4000);
  await p.settle();
  assert.equal(p.calls.filter((c) => c.command === 'resume_close').length, 1);
  assert.equal(gets(p), 1);
  await p.page.close();

  let fail = true;
  const q = await opened({ resume_get: () => { if (fail) throw new Error('no'); return VIEW; } });
  assert.equal(await q.page.textContent('#error'), 'Your work windows could not be read. Try again.');
  assert.equal(await q.page.isVisible('#retry'), true);
  assert.equal(await q.page.$$eval('#windows .work', (b) => b.length), 0);
  fail = false;
  await q.page.click('#retry');
  await q.settle();
  assert.equal(await q.page.isHidden('#errorBox'), true);
  assert.equal((await rows(q)).length, 3);
  await q.page.keyboard.press('Escape');
  await q.settle();
  assert.deepEqual(q.calls.filter((c) => c.command === 'resume_close').length, 1);
  assert.equal(await q.page.$$eval('#windows .work', (b) => b.length), 0);
  await q.page.close();
});
