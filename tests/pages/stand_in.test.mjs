// The harness's stand-in bridge grants and refuses as the program does, from
// the same permission data file, and has the program's bridge's shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './harness.mjs';

let h;
before(async () => { h = await openHarness({ set: 'probe' }); });
after(async () => { await h?.close(); });

const call = (p, command, args) => p.page.evaluate(([c, a]) =>
  window.__TESSARIL_BRIDGE__.invoke(c, a).then((value) => ({ value }), (error) => ({ error })), [command, args]);

test('a page in the status strip may call what the strip is granted, and nothing else', async () => {
  const p = await h.open('quiet.html', {
    caller: { window: 'main', webview: 'status' },
    answers: { get_state: { phase: 'idle' }, 'event:emit': null },
  });
  assert.deepEqual(await call(p, 'get_state'), { value: { phase: 'idle' } });
  for (const command of ['get_auth_token', 'set_auth_token', 'set_theme', 'retry_portal', 'capture_get', 'probe_ping']) {
    assert.deepEqual(await call(p, command, {}), { error: `Command ${command} not allowed by ACL` });
  }
  // emit and the window position are shell operations under the same check.
  assert.deepEqual(await p.page.evaluate(() => window.__TESSARIL_BRIDGE__.emit('panel-changed', true)), null);
  assert.deepEqual(p.calls.at(-1), { command: 'event:emit', args: { event: 'panel-changed', payload: true } });
  await p.page.close();
});

test('the capture window may not even listen, and hears nothing', async () => {
  const p = await h.open('quiet.html', { caller: { window: 'capture', webview: 'capture' } });
  await p.page.evaluate(() => {
    window.heard = [];
    window.__TESSARIL_BRIDGE__.listen('recorder-state', (e) => window.heard.push(e.payload));
  });
  assert.equal(p.listeners('recorder-state'), 0);
  await p.emit('recorder-state', { phase: 'idle' });
  assert.deepEqual(await p.page.evaluate(() => window.heard), []);
  assert.deepEqual(await call(p, 'get_state'), { error: 'Command get_state not allowed by ACL' });
  assert.deepEqual(p.calls, [
    { command: 'event:listen', args: { event: 'recorder-state' }, refused: true },
    { command: 'get_state', args: {}, refused: true },
  ]);
  await p.page.close();
});

test('the back-to-work card hears events as records, and stops hearing them', async () => {
  const p = await h.open('quiet.html', { caller: { window: 'resume', webview: 'resume' } });
  await p.page.evaluate(() => {
    window.heard = [];
    window.stop = window.__TESSARIL_BRIDGE__.listen('theme-changed', (e) => window.heard.push([e.event, e.payload]));
  });
  assert.equal(p.listeners('theme-changed'), 1);
  await p.emit('theme-changed', true);
  await p.page.evaluate(() => window.stop());
  await p.emit('theme-changed', false);
  assert.deepEqual(await p.page.evaluate(() => window.heard), [['theme-changed', true]]);
  assert.equal(p.listeners('theme-changed'), 0);
  assert.deepEqual(await call(p, 'event:emit', { event: 'x', payload: 1 }), { error: 'Command event:emit not allowed by ACL' });
  await p.page.close();
});
