// The theme script's sources and their order, run in node against a stand-in
// bridge whose answer the test releases when it wants. The look in a real
// browser (both themes, reduced motion) is in status.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runScripts, fakeDocument } from './scripts.mjs';

// A bridge whose get_theme answer waits for the test, and whose events the test sends.
function slowBridge({ listen } = {}) {
  const handlers = [];
  const asked = [];
  let answer;
  const bridge = {
    invoke: (command, args) => {
      asked.push([command, args]);
      return new Promise((resolve, reject) => { answer = { resolve, reject }; });
    },
    listen: listen ?? ((event, handler) => { handlers.push([event, handler]); return () => {}; }),
  };
  return {
    bridge,
    asked,
    answer: (v) => answer.resolve(v),
    fail: (e) => answer.reject(e),
    send: (payload) => handlers.forEach(([event, h]) => h({ event, id: 1, payload })),
    events: () => handlers.map(([event]) => event),
  };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

async function load(globals) {
  const document = fakeDocument();
  await runScripts(['theme.js'], { document, ...globals });
  return () => document.documentElement.getAttribute('data-theme');
}

test('the window global "dark" paints dark at once, whatever the bridge does later', async () => {
  const b = slowBridge();
  const theme = await load({ __TESSARIL_THEME__: 'dark', __TESSARIL_BRIDGE__: b.bridge });
  assert.equal(theme(), 'dark');
  assert.deepEqual(b.asked, [['get_theme', undefined]]);
  assert.deepEqual(b.events(), ['theme-changed']);
  b.fail('Command get_theme not allowed by ACL');
  await tick();
  assert.equal(theme(), 'dark');  // a failed answer keeps what the global gave
});

test('only the exact text "dark" in the global counts; no bridge leaves the page as painted', async () => {
  for (const value of ['Dark', 'light', true, 1, undefined]) {
    assert.equal((await load({ __TESSARIL_THEME__: value }))(), null, String(value));
  }
  assert.equal((await load({ __TESSARIL_THEME__: 'dark' }))(), 'dark');
  // A bridge without one of its parts is no bridge.
  assert.equal((await load({ __TESSARIL_THEME__: 'dark', __TESSARIL_BRIDGE__: { invoke: () => Promise.resolve(false) } }))(), 'dark');
});

test('get_theme paints when no event came first', async () => {
  for (const [answer, want] of [[true, 'dark'], [false, null], ['true', null], [1, null], [null, null]]) {
    const b = slowBridge();
    const theme = await load({ __TESSARIL_BRIDGE__: b.bridge });
    b.answer(answer);
    await tick();
    assert.equal(theme(), want, JSON.stringify(answer));
  }
  // A light answer takes away the dark the global gave.
  const b = slowBridge();
  const theme = await load({ __TESSARIL_THEME__: 'dark', __TESSARIL_BRIDGE__: b.bridge });
  b.answer(false);
  await tick();
  assert.equal(theme(), null);
});

test('an event heard before the answer wins over the late answer', async () => {
  const b = slowBridge();
  const theme = await load({ __TESSARIL_BRIDGE__: b.bridge });
  b.send(false);
  b.answer(true);
  await tick();
  assert.equal(theme(), null);
  b.send(true);
  assert.equal(theme(), 'dark');
});

test('only the boolean true in an event paints dark; back to light removes the attribute', async () => {
  const b = slowBridge();
  const theme = await load({ __TESSARIL_BRIDGE__: b.bridge });
  const seen = [];
  for (const payload of [true, 'true', true, 1, true, null, true, false]) {
    b.send(payload);
    seen.push(theme());
  }
  assert.deepEqual(seen, ['dark', null, 'dark', null, 'dark', null, 'dark', null]);
});

test('a refused listen and a listen that throws leave the page as it is', async () => {
  const refused = slowBridge({ listen: () => Promise.reject('Command event:listen not allowed by ACL') });
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    const theme = await load({ __TESSARIL_THEME__: 'dark', __TESSARIL_BRIDGE__: refused.bridge });
    await tick();
    assert.equal(theme(), 'dark');
    refused.answer(true);
    await tick();
    assert.equal(theme(), 'dark');

    const throwing = slowBridge({ listen: () => { throw new Error('broken'); } });
    const theme2 = await load({ __TESSARIL_THEME__: 'dark', __TESSARIL_BRIDGE__: throwing.bridge });
    assert.equal(theme2(), 'dark');
    await tick();
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});
