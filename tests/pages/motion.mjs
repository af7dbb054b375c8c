// What a page draws by itself over a stretch of the fake clock, seen from
// outside: every write to its nodes (what the page actually applies, counted
// every TICK_MS), the style sheet's animations and transitions that run
// (drawn at the display's rate on the browser's own time, which the fake
// clock leaves alone), the animation frames it asks for, and, after each
// tick, where one moving node's motion stands (0 at rest to 1) and how much
// of the box it moves in it covers.
import assert from 'node:assert/strict';

// The page draws a motion in FRAMES frames a cycle, never two within STEP_MS
// (ten frames a second at most); it is watched every TICK_MS, finer than any
// frame's time.
export const FRAMES = 4;
export const STEP_MS = 100;
export const TICK_MS = 25;

// Starts watching the page: every write, the frames asked for, and the
// motion of `selector`, read from its computed style by `read` as a value
// from 0 (its still look) to 1 (the far end of its motion):
//   scale: transform scale(1) to scale(1.25)
//   turn:  transform rotate(45deg) and one turn from there
//   slide: left -35 % to 100 % of the bar it is in
//   ring:  a box shadow's spread of 3 px to 6 px
export async function watch(p, selector, read) {
  await p.page.evaluate(([sel, how]) => {
    const node = document.querySelector(sel);
    const matrix = () => getComputedStyle(node).transform.match(/matrix\(([^,]+), ([^,]+)/);
    const READ = {
      scale: () => {
        const m = matrix();
        return m ? (Math.hypot(Number(m[1]), Number(m[2])) - 1) / 0.25 : 0;
      },
      turn: () => {
        const m = matrix();
        if (!m) return 0;
        const degrees = (Math.atan2(Number(m[2]), Number(m[1])) * 180) / Math.PI;
        return ((((degrees - 45) % 360) + 360) % 360) / 360;
      },
      slide: () => (parseFloat(getComputedStyle(node).left) / node.parentElement.clientWidth + 0.35) / 1.35,
      ring: () => {
        const px = getComputedStyle(node).boxShadow.match(/(-?[\d.]+)px(?!.*px)/);
        return px ? (Number(px[1]) - 3) / 3 : 0;
      },
    };
    const describe = (r) => {
      const target = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      return { moving: target === node, what: `${r.type} ${r.attributeName ?? ''} of #${target?.id || target?.className}` };
    };
    // The share of its parent's width that the node's box covers (0 when it
    // lies wholly outside).
    const covers = () => {
      const r = node.getBoundingClientRect();
      const box = node.parentElement.getBoundingClientRect();
      return Math.max(0, Math.min(r.right, box.right) - Math.max(r.left, box.left)) / box.width;
    };
    window.__motion = { node, read: READ[how], covers, writes: [], describe };
    window.__motion.observer = new MutationObserver((records) => { window.__motion.writes.push(...records.map(describe)); });
    window.__motion.observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }, [selector, read]);
  await countFrames(p);
}

// Runs the clock `ms` in ticks of TICK_MS and gives, for each tick: the
// writes to the moving node, the other writes, the motion after it, the
// share of its parent it covers then, and the style sheet's animations then
// running. The ticks are run in the page by the fake clock's own controller
// (the one `page.clock` drives), which lets the page's tasks and observers
// run after each timer: from here, each `page.clock.runFor` would add a
// script to every page of the browser.
export async function hold(p, ms) {
  return p.page.evaluate(async ([total, step]) => {
    const clock = globalThis.__pwClock.controller;
    const m = window.__motion;
    const steps = [];
    for (let t = step; t <= total; t += step) {
      await clock.runFor(step);
      m.writes.push(...m.observer.takeRecords().map(m.describe));
      const writes = m.writes.splice(0);
      steps.push({
        moving: writes.filter((w) => w.moving).length,
        others: writes.filter((w) => !w.moving).map((w) => w.what),
        at: m.read(),
        covers: m.covers(),
        animations: document.getAnimations()
          .filter((a) => a.playState === 'running' || a.effect?.getComputedTiming().iterations === Infinity)
          .map((a) => `${a.animationName ?? a.transitionProperty ?? 'an animation'} on ${a.effect?.target?.id}`),
      });
    }
    return steps;
  }, [ms, TICK_MS]);
}

// Ends watching; gives the writes not yet taken.
export const unwatch = (p) => p.page.evaluate(() => {
  const m = window.__motion;
  m.observer.disconnect();
  return m.writes.splice(0).map((w) => w.what);
});

// Counts the page's animation-frame requests from now on (`framesAsked`).
export const countFrames = (p) => p.page.evaluate(() => {
  window.__frames = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => {
    window.__frames += 1;
    return request(fn);
  };
});

export const framesAsked = (p) => p.page.evaluate(() => window.__frames);

// The ticks of a motion drawn all along: no animation of the style sheet's,
// a frame (one write) every `period` / FRAMES ms and nothing between, the
// first within one frame's time of the start and the last within one of the
// end. Gives the motion at each frame.
function assertFrames(name, steps, period) {
  const frameMs = period / FRAMES;
  const when = (k) => (k + 1) * TICK_MS;
  assert.ok(frameMs >= STEP_MS, `${name}: a frame every ${frameMs} ms (over ten a second)`);
  steps.forEach((s, k) => {
    assert.deepEqual(s.animations, [], `${name}: drawn at the display's rate at ${when(k)} ms`);
    assert.ok(s.moving <= 1, `${name}: ${s.moving} writes at ${when(k)} ms`);
    if (k > 0 && s.moving === 0) assert.ok(Math.abs(s.at - steps[k - 1].at) < 0.01, `${name}: moves unwritten at ${when(k)} ms`);
  });
  const drawn = steps.flatMap((s, k) => (s.moving > 0 ? [k] : []));
  assert.ok(drawn.length > 0 && when(drawn[0]) <= frameMs,
    `${name}: no frame in the first ${frameMs} ms (frames at ${drawn.slice(0, 4).map(when).join(', ')} ms)`);
  assert.ok(steps.length * TICK_MS - when(drawn.at(-1)) < frameMs, `${name}: still from ${when(drawn.at(-1))} ms`);
  drawn.slice(1).forEach((k, i) => {
    const gap = (k - drawn[i]) * TICK_MS;
    assert.equal(gap, frameMs, `${name}: ${gap} ms between the frames before ${when(k)} ms (one every ${frameMs} ms)`);
  });
  return drawn.map((k) => steps[k].at);
}

// The ticks of a motion held for a while: drawn all along in frames (above),
// each somewhere else than the last; every FRAMES frames (`period` ms) it is
// where it was; its cycle begins at `from`; `shape` 'pulse' goes out to 1 at
// half-time and back to 0, 'across' rises from there to near 1 and starts
// again (`linear`: in equal steps).
export function assertMoves(name, steps, { period, shape, linear = false, from = 0 }) {
  const n = FRAMES;
  const near = (a, b) => Math.abs(a - b) < 0.01;
  const at = assertFrames(name, steps, period);
  at.forEach((v, k) => assert.ok(k === 0 || !near(v, at[k - 1]), `${name}: frame ${k + 1} where the last was (${v})`));
  // Frame k is at phase k mod n of the motion's cycle, counted from wherever
  // the cycle stood when the hold began.
  const byPhase = new Map();
  at.forEach((v, k) => {
    const p = k % n;
    if (byPhase.has(p)) assert.ok(near(v, byPhase.get(p)), `${name}: not the same ${period} ms later (${byPhase.get(p)}, ${v})`);
    else byPhase.set(p, v);
  });
  assert.equal(byPhase.size, n, `${name}: held for less than a cycle`);
  // Where the cycle begins.
  const z = [...byPhase.keys()].find((p) => near(byPhase.get(p), from));
  assert.ok(z !== undefined, `${name}: never at ${from} (${[...byPhase.values()]})`);
  const v = (p) => byPhase.get((z + p) % n);
  for (let p = 1; p < n; p += 1) {
    if (shape === 'pulse') assert.ok(near(v(p), v(n - p)), `${name}: not there and back (${v(p)}, ${v(n - p)})`);
    if (shape === 'pulse' && 2 * p === n) assert.ok(near(v(p), 1), `${name}: not at its height at half-time (${v(p)})`);
    if (shape === 'across') assert.ok(v(p) > v(p - 1), `${name}: goes back within a cycle (${v(p)} at ${p}/${n})`);
    if (linear) assert.ok(near(v(p), from + p / n), `${name}: not in equal steps (${v(p)} at ${p}/${n})`);
  }
  // Its last frame of a cycle is the one before the far end.
  if (shape === 'across') assert.ok(Math.max(...at) > (n - 1) / n - 0.01, `${name}: never goes across (${Math.max(...at)})`);
}

// The ticks of a motion that is seen all along: at every tick the node
// covers at least a tenth of its parent.
export function assertSeen(name, steps) {
  steps.forEach((s, k) => assert.ok(s.covers >= 0.1,
    `${name}: at ${(k + 1) * TICK_MS} ms it covers ${s.covers} of the box it moves in (its motion at ${s.at})`));
}

// The steps of a stretch in which nothing may draw by itself: no write but
// those named in `allowed` (a clock's text), the motion at rest, no
// animation running.
export function assertStill(name, steps, { allowed = [], rest = 0 } = {}) {
  steps.forEach((s, k) => {
    const when = `${name}, at ${(k + 1) * TICK_MS} ms`;
    assert.equal(s.moving, 0, `${when}: the moving node is written`);
    assert.deepEqual(s.others.filter((w) => !allowed.some((a) => w.includes(a))), [], `${when}: written`);
    assert.deepEqual(s.animations, [], `${when}: drawn at the display's rate`);
    if (rest !== null) assert.ok(Math.abs(s.at - rest) < 0.01, `${when}: not at rest (${s.at})`);
  });
}

// The ticks after a motion was held still a while (hidden, reduced motion):
// it goes on at its next frame, and in frames all along.
export function assertMovesAgain(name, steps, { period }) {
  assertFrames(name, steps, period);
}

// Tells the page that its window is hidden or shown again.
export const seen = (p, state) => p.page.evaluate((v) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => v === 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
}, state);
