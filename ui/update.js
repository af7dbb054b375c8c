// The one place that turns the update part of the recorder's snapshot into the
// notice a page shows about a new version, and its button into a command. It
// keeps nothing: every call reads the snapshot it is given, so what the button
// does always follows what it says.
(function () {
  'use strict';

  // Running the setup would close the program that records.
  var BUSY = ['starting', 'recording', 'stopping'];
  var RESTARTS = 'Tessaril closes for a few seconds and starts again.';
  var COMMANDS = { download: 'download_update', install: 'install_update', website: 'open_update' };

  function view(s) {
    if (!s || !s.update || typeof s.update.version !== 'string' || s.update.version === '') return null;
    if (BUSY.indexOf(s.phase) >= 0) return null;
    var v = s.update.version;
    var d = s.download || { state: 'none' };
    var notice = { text: '', line: null, hint: null, bar: null, action: null, button: '' };
    switch (d.state) {
      case 'checking':
        notice.text = 'Downloading Tessaril ' + v;
        notice.bar = 'busy';
        break;
      case 'downloading': {
        var known = typeof d.percent === 'number' && isFinite(d.percent);
        notice.text = 'Downloading Tessaril ' + v + (known ? ': ' + d.percent + '%' : '');
        notice.bar = known ? d.percent : 'busy';
        break;
      }
      case 'ready':
        notice.text = 'Tessaril ' + d.version + ' is downloaded.';
        notice.line = s.auto_update === true
          ? 'It updates by itself when the Tessaril window is closed and no call is on.'
          : RESTARTS;
        notice.hint = RESTARTS;
        notice.action = 'install';
        notice.button = 'Restart and update';
        break;
      case 'after_call':
        notice.text = 'Tessaril will update after your call.';
        break;
      case 'installing':
        notice.text = 'Updating Tessaril. It starts again in a few seconds.';
        notice.bar = 'busy';
        break;
      case 'website':
        notice.action = 'website';
        if (d.opened === true) {
          notice.text = 'Tessaril could not download the update itself, so the download page is open in your browser.';
          notice.button = 'Open it again';
        } else {
          notice.text = 'Tessaril could not download the update itself. Get it from the download page.';
          notice.button = 'Open the download page';
        }
        break;
      case 'failed':
        notice.text = 'The update could not be installed: ' + d.reason;
        notice.action = 'website';
        notice.button = 'Open the download page';
        notice.kind = 'error';
        break;
      default:
        notice.text = 'A new version of Tessaril is available (' + v + ').';
        notice.action = 'download';
        notice.button = 'Download';
    }
    return notice;
  }

  // Writes only what differs from what the page shows (the shared `put`), so
  // drawing the same snapshot again changes no node.
  function draw(s, els) {
    var put = window.Tessaril.put;
    var notice = view(s);
    var box = els.box;
    var fill = els.bar ? els.bar.firstElementChild : null;
    // A step of unknown length slides a third of a fill across the bar once
    // every 1.3 s; nothing moves once the bar shows a size or goes.
    if (fill) window.Tessaril.move(fill, notice && notice.bar === 'busy' ? 'upd-slide' : null, 1300);
    if (!notice) {
      box.classList.toggle('hidden', true);
      return null;
    }
    box.classList.toggle('hidden', false);
    var error = notice.kind === 'error';
    box.classList.toggle('error', error);
    box.classList.toggle('info', !error);

    put(els.text, 'textContent', notice.text);
    put(els.text, 'title', notice.text);
    if (els.line) {
      put(els.line, 'textContent', notice.line || '');
      els.line.classList.toggle('hidden', !notice.line);
    }
    if (els.bar) {
      els.bar.classList.toggle('hidden', notice.bar === null);
      els.bar.classList.toggle('busy', notice.bar === 'busy');
      if (fill) put(fill.style, 'width', typeof notice.bar === 'number' ? notice.bar + '%' : '');
    }
    put(els.button, 'textContent', notice.button || '');
    put(els.button, 'title', notice.hint || notice.line || '');
    els.button.classList.toggle('hidden', !notice.action);
    return notice;
  }

  function press(s) {
    var notice = view(s);
    if (!notice || !notice.action) return Promise.resolve();
    return window.Tessaril.invoke(COMMANDS[notice.action]);
  }

  window.TessarilUpdate = { view: view, draw: draw, press: press, BUSY: BUSY };
})();
