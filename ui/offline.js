// The offline page: "Try again" makes the program load the portal at once,
// and the system's word that the network is back makes it look at once. The
// program takes the page away itself once the portal loads.
(function () {
  'use strict';
  var BUSY_MS = 3000;
  var bridge = window.__TESSARIL_BRIDGE__;

  // Every failure is ignored: the page shows no error and changes nothing.
  function retry(byHand) {
    var asked;
    try {
      asked = bridge ? Promise.resolve(bridge.invoke('retry_portal', { byHand: byHand }))
                     : Promise.reject(new Error('no bridge'));
    } catch (error) {
      asked = Promise.reject(error);
    }
    asked.catch(function () {});
  }

  var button = document.getElementById('retry');
  button.addEventListener('click', function () {
    button.disabled = true;
    button.textContent = 'Trying again';
    retry(true);
    setTimeout(function () {
      button.disabled = false;
      button.textContent = 'Try again';
    }, BUSY_MS);
  });
  window.addEventListener('online', function () { retry(false); });
})();
