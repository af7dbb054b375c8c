// The offline page in a real browser: its words, Try again (busy for 3 s,
// retry_portal by hand), the network coming back (retry_portal not by hand),
// a missing bridge, and its security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, ORIGIN, outputDir } from './harness.mjs';
import path from 'node:path';

let h;
before(async () => { h = await openHarness(); });
after(async () => { await h?.close(); });

const button = (p) => p.page.$eval('#retry', (b) => ({ text: b.textContent, disabled: b.disabled }));

test('the page says what happened in words true whether the service or the network is down', async () => {
  const p = await h.open('offline.html');
  await p.settle();
  assert.equal(await p.page.title(), "Tessaril can't connect");
  assert.equal(await p.page.textContent('h1'), "Tessaril can't connect");
  assert.equal(await p.page.textContent('p'),
    'Check that this computer is connected to the internet. Tessaril keeps trying, and this page goes away by itself once it connects.');
  assert.deepEqual(await button(p), { text: 'Try again', disabled: false });
  assert.equal(await p.page.getAttribute('#retry', 'type'), 'button');
  assert.equal(await p.page.getAttribute('#retry', 'class'), 'btn primary');
  assert.equal(await p.page.getAttribute('.mark', 'aria-hidden'), 'true');
  assert.equal(await p.page.$$eval('.mark svg path', (paths) => paths.length), 6);
  assert.equal(await p.page.$eval('.mark', (m) => getComputedStyle(m).width), '56px');
  assert.deepEqual(p.calls, []);
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
  assert.match(p.response.headers()['content-security-policy'], /script-src 'self'/);
  await p.page.screenshot({ path: path.join(await outputDir(), 'offline.png') });
  await p.page.close();
});

test('Try again reads "Trying again" for 3 s and asks retry_portal by hand, whatever the answer', async () => {
  for (const answer of [null, () => { throw new Error('the program is busy'); }]) {
    const p = await h.open('offline.html', { answers: { retry_portal: answer } });
    await p.page.click('#retry');
    await p.settle();
    assert.deepEqual(p.calls, [{ command: 'retry_portal', args: { byHand: true } }]);
    assert.deepEqual(await button(p), { text: 'Trying again', disabled: true });
    await p.page.clock.runFor(2999);
    assert.deepEqual(await button(p), { text: 'Trying again', disabled: true });
    await p.page.clock.runFor(1);
    assert.deepEqual(await button(p), { text: 'Try again', disabled: false });
    assert.deepEqual(p.errors, []);
    await p.page.close();
  }
});

test('the network coming back asks retry_portal not by hand, once for each event', async () => {
  const p = await h.open('offline.html', { answers: { retry_portal: null } });
  await p.page.click('#retry');  // busy or not, the event makes its own call
  await p.page.evaluate(() => { window.dispatchEvent(new Event('online')); window.dispatchEvent(new Event('online')); });
  await p.settle();
  assert.deepEqual(p.calls, [
    { command: 'retry_portal', args: { byHand: true } },
    { command: 'retry_portal', args: { byHand: false } },
    { command: 'retry_portal', args: { byHand: false } },
  ]);
  assert.deepEqual(await button(p), { text: 'Trying again', disabled: true });
  await p.page.close();
});

test('the offline web view may call retry_portal and nothing else', async () => {
  const p = await h.open('offline.html', { answers: { get_state: {} } });
  const refused = await p.page.evaluate(() =>
    window.__TESSARIL_BRIDGE__.invoke('get_state', {}).then(() => 'answered', (e) => e));
  assert.equal(refused, 'Command get_state not allowed by ACL');
  await p.page.close();
});

test('opened outside the program the page still works, and every call fails quietly with "no bridge"', async () => {
  const page = await h.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await h.serveOn(page);
  await page.clock.install();
  await page.goto(`${ORIGIN}/offline.html`);
  await page.click('#retry');
  assert.equal(await page.textContent('#retry'), 'Trying again');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.clock.runFor(3000);
  assert.equal(await page.textContent('#retry'), 'Try again');
  assert.deepEqual(errors, []);
  await page.close();
});
