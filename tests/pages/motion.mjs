// What a page draws by itself over a stretch of the fake clock, seen from
// outside: every write to its nodes (what the page actually applies, counted
// in steps of 100 ms), the style sheet's animations and transitions that run
// (drawn at the display's rate on the browser's own time, which the fake
// clock leaves alone), the animation frames it asks for, and, after each
// step, where one moving node's motion stands (0 at rest to 1).
import assert from 'node:assert/strict';

export const STEP_MS = 100;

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
    window.__motion = { node, read: READ[how], writes: [], describe };
    window.__motion.observer = new MutationObserver((records) => { window.__motion.writes.push(...records.map(describe)); });
    window.__motion.observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__frames = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => {
      window.__frames += 1;
      return request(fn);
    };
  }, [selector, read]);
}

// Runs the clock `ms` in steps of STEP_MS and gives, for each step: the
// writes to the moving node, the other writes, the motion after it, and
// the style sheet's animations then running. The steps are run in the page
// by the fake clock's own controller (the one `page.clock` drives), which
// lets the page's tasks and observers run after each timer: from here, each
// `page.clock.runFor` would add a script to every page of the browser.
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
        animations: document.getAnimations()
          .filter((a) => a.playState === 'running' || a.effect?.getComputedTiming().iterations === Infinity)
          .map((a) => `${a.animationName ?? a.transitionProperty ?? 'an animation'} on ${a.effect?.target?.id}`),
      });
    }
    return steps;
  }, [ms, STEP_MS]);
}

// Ends watching; gives the writes not yet taken.
export const unwatch = (p) => p.page.evaluate(() => {
  const m = window.__motion;
  m.observer.disconnect();
  return m.writes.splice(0).map((w) => w.what);
});

export const framesAsked = (p) => p.page.evaluate(() => window.__frames);

// The steps of a motion held for a while: it moves at every step and at no
// more than one write a step (ten frames a second), with nothing drawn at
// the display's rate; every `period` ms it is where it was; `shape` 'pulse'
// goes out to 1 at half-time and back to 0, 'across' rises from 0 to near 1
// and starts again (`linear`: in equal steps).
export function assertMoves(name, steps, { period, shape, linear = false }) {
  const n = period / STEP_MS;
  const near = (a, b) => Math.abs(a - b) < 0.01;
  const at = steps.map((s) => s.at);
  steps.forEach((s, k) => {
    assert.deepEqual(s.animations, [], `${name}: drawn at the display's rate at ${(k + 1) * STEP_MS} ms`);
    assert.ok(s.moving <= 1, `${name}: ${s.moving} writes in one step at ${(k + 1) * STEP_MS} ms (over ten a second)`);
    assert.ok(k === 0 || !near(at[k], at[k - 1]), `${name}: still at ${(k + 1) * STEP_MS} ms (${at[k]})`);
  });
  for (let second = 0; second < steps.length / 10; second += 1) {
    const frames = steps.slice(second * 10, second * 10 + 10).filter((s) => s.moving > 0).length;
    assert.ok(frames >= 9 && frames <= 10, `${name}: ${frames} frames in second ${second + 1}`);
  }
  // Step k is at phase k mod n of the motion's cycle, counted from wherever
  // the cycle stood when the hold began.
  const byPhase = new Map();
  at.forEach((v, k) => {
    const p = k % n;
    if (byPhase.has(p)) assert.ok(near(v, byPhase.get(p)), `${name}: not the same ${period} ms later (${byPhase.get(p)}, ${v})`);
    else byPhase.set(p, v);
  });
  assert.equal(byPhase.size, n, `${name}: held for less than a cycle`);
  // Where the cycle begins, at rest.
  const z = [...byPhase.keys()].find((p) => near(byPhase.get(p), 0));
  assert.ok(z !== undefined, `${name}: never at rest (${[...byPhase.values()]})`);
  const v = (p) => byPhase.get((z + p) % n);
  for (let p = 1; p < n; p += 1) {
    if (shape === 'pulse') assert.ok(near(v(p), v(n - p)), `${name}: not there and back (${v(p)}, ${v(n - p)})`);
    if (shape === 'pulse' && 2 * p === n) assert.ok(near(v(p), 1), `${name}: not at its height at half-time (${v(p)})`);
    if (shape === 'across') assert.ok(v(p) > v(p - 1), `${name}: goes back within a cycle (${v(p)} at ${p}/${n})`);
    if (linear) assert.ok(near(v(p), p / n), `${name}: not in equal steps (${v(p)} at ${p}/${n})`);
  }
  if (shape === 'across') assert.ok(Math.max(...at) > 0.85, `${name}: never goes across (${Math.max(...at)})`);
}

// The steps of a stretch in which nothing may draw by itself: no write but
// those named in `allowed` (a clock's text), the motion at rest, no
// animation running.
export function assertStill(name, steps, { allowed = [], rest = 0 } = {}) {
  steps.forEach((s, k) => {
    const when = `${name}, at ${(k + 1) * STEP_MS} ms`;
    assert.equal(s.moving, 0, `${when}: the moving node is written`);
    assert.deepEqual(s.others.filter((w) => !allowed.some((a) => w.includes(a))), [], `${when}: written`);
    assert.deepEqual(s.animations, [], `${when}: drawn at the display's rate`);
    if (rest !== null) assert.ok(Math.abs(s.at - rest) < 0.01, `${when}: not at rest (${s.at})`);
  });
}

// The steps after a motion was held still a while (hidden, reduced motion):
// it moves again at once, in steps (one write a step at most; a step may
// land where the last one was, as a pulse does either side of its height).
export function assertMovesAgain(name, steps) {
  assert.ok(steps.every((s) => s.moving <= 1 && s.animations.length === 0), `${name}: more than steps`);
  const moved = steps.filter((s) => s.moving === 1).length;
  assert.ok(moved >= steps.length - 2, `${name}: ${moved} steps written of ${steps.length}`);
}

// Tells the page that its window is hidden or shown again.
export const seen = (p, state) => p.page.evaluate((v) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => v === 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
}, state);
