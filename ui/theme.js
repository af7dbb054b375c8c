// Follows the portal's dark mode. It runs in the page's head before the style
// sheet, so the first frame is already drawn in the right theme. Dark is the
// root's data-theme="dark"; light is no attribute at all.
(function () {
  'use strict';
  var root = document.documentElement;
  var heard = false;

  function paint(dark) {
    if (dark) root.setAttribute('data-theme', 'dark');
    else root.removeAttribute('data-theme');
  }

  // Set by the host of a page made while the portal is already dark.
  if (window.__TESSARIL_THEME__ === 'dark') paint(true);

  var bridge = window.__TESSARIL_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== 'function' || typeof bridge.listen !== 'function') return;
  try {
    Promise.resolve(bridge.listen('theme-changed', function (e) {
      heard = true;
      paint(!!e && e.payload === true);
    })).catch(function () {});
    // A change heard is newer than the answer to the question asked at load.
    Promise.resolve(bridge.invoke('get_theme')).then(function (dark) {
      if (!heard) paint(dark === true);
    }, function () {});
  } catch (_) {
    // The page stays as painted.
  }
})();
