// The five seal pictures as a page shows them; the screenshot stays with the
// test output for people to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHarness, outputDir } from './harness.mjs';

test('a page shows all five seal pictures at their size', async () => {
  const h = await openHarness({ set: 'probe' });
  try {
    const p = await h.open('seals.html');
    await p.page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await p.settle();
    assert.deepEqual(p.violations, []);
    const pictures = await p.page.$$eval('img', (imgs) => imgs.map((i) => ({
      src: new URL(i.src).pathname, width: i.naturalWidth, height: i.naturalHeight,
    })));
    assert.deepEqual(pictures, ['listening', 'surprised', 'done', 'thinking', 'sleepy'].map((face) => ({
      src: `/seal/${face}.png`, width: 126, height: 126,
    })));
    for (const s of h.served.filter((x) => x.path.startsWith('/seal/'))) {
      assert.equal(s.status, 200);
      assert.equal(s.headers['Content-Security-Policy'], undefined);
    }
    const file = path.join(await outputDir(), 'seals.png');
    await p.page.screenshot({ path: file, clip: { x: 0, y: 0, width: 760, height: 180 } });
    console.log(`screenshot: ${file}`);
  } finally {
    await h.close();
  }
});
