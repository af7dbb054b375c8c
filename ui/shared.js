// The pages' shared library: the bridge wrappers, the settings tables, small
// formatters, and the one place that puts the recorder's state into words, so
// that the strip, the panel and the bar never say different things about the
// same moment. It touches the page only through `$`, and keeps no state but
// the nodes that move (`move`).
(function () {
  'use strict';

  // Looked up once: a page either runs inside the program or it does not.
  var bridge = window.__TESSARIL_BRIDGE__;
  var inApp = !!bridge;

  var LANGUAGES = [
    ['en', 'English', 'English'],
    ['af', 'Afrikaans', 'Afrikaans'],
    ['ar', 'Arabic', 'العربية'],
    ['as', 'Assamese', 'অসমীয়া'],
    ['be', 'Belarusian', 'Беларуская'],
    ['bg', 'Bulgarian', 'Български'],
    ['bn', 'Bengali', 'বাংলা'],
    ['bs', 'Bosnian', 'Bosanski'],
    ['ca', 'Catalan', 'Català'],
    ['cs', 'Czech', 'Čeština'],
    ['da', 'Danish', 'Dansk'],
    ['de', 'German', 'Deutsch'],
    ['el', 'Greek', 'Ελληνικά'],
    ['es', 'Spanish', 'Español'],
    ['et', 'Estonian', 'Eesti'],
    ['fa', 'Persian', 'فارسی'],
    ['fi', 'Finnish', 'Suomi'],
    ['fr', 'French', 'Français'],
    ['gu', 'Gujarati', 'ગુજરાતી'],
    ['he', 'Hebrew', 'עברית'],
    ['hr', 'Croatian', 'Hrvatski'],
    ['hu', 'Hungarian', 'Magyar'],
    ['hy', 'Armenian', 'Հայերեն'],
    ['id', 'Indonesian', 'Bahasa Indonesia'],
    ['it', 'Italian', 'Italiano'],
    ['ja', 'Japanese', '日本語'],
    ['ka', 'Georgian', 'ქართული'],
    ['kk', 'Kazakh', 'Қазақ тілі'],
    ['kn', 'Kannada', 'ಕನ್ನಡ'],
    ['ko', 'Korean', '한국어'],
    ['lt', 'Lithuanian', 'Lietuvių'],
    ['lv', 'Latvian', 'Latviešu'],
    ['mk', 'Macedonian', 'Македонски'],
    ['mn', 'Mongolian', 'Монгол'],
    ['mr', 'Marathi', 'मराठी'],
    ['ms', 'Malay', 'Bahasa Melayu'],
    ['ne', 'Nepali', 'नेपाली'],
    ['nl', 'Dutch', 'Nederlands'],
    ['no', 'Norwegian', 'Norsk'],
    ['pa', 'Punjabi', 'ਪੰਜਾਬੀ'],
    ['pl', 'Polish', 'Polski'],
    ['ps', 'Pashto', 'پښتو'],
    ['pt', 'Portuguese', 'Português'],
    ['ro', 'Romanian', 'Română'],
    ['ru', 'Russian', 'Русский'],
    ['sk', 'Slovak', 'Slovenčina'],
    ['sl', 'Slovenian', 'Slovenščina'],
    ['sr', 'Serbian', 'Српски'],
    ['sv', 'Swedish', 'Svenska'],
    ['ta', 'Tamil', 'தமிழ்'],
    ['te', 'Telugu', 'తెలుగు'],
    ['th', 'Thai', 'ไทย'],
    ['tl', 'Tagalog', 'Tagalog'],
    ['tr', 'Turkish', 'Türkçe'],
    ['uk', 'Ukrainian', 'Українська'],
    ['ur', 'Urdu', 'اردو'],
    ['vi', 'Vietnamese', 'Tiếng Việt'],
    ['zh', 'Chinese', '中文'],
  ];

  var WATCHABLE = [
    ['teams', 'Microsoft Teams'],
    ['zoom', 'Zoom'],
    ['meet', 'Google Meet'],
    ['webex', 'Webex'],
    ['slack', 'Slack calls'],
    ['browser', 'Any other call in a browser'],
  ];
  var BROWSER_LABEL = 'Any other call in a browser';

  // Drawn in the text colour, so an icon takes its button's colour; the
  // pages size them from the style sheet.
  var STROKED = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">';
  var FILLED = '<svg viewBox="0 0 24 24" fill="currentColor" stroke="none" aria-hidden="true">';
  var END = '</svg>';
  var MIC = '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21"/>';
  var icons = {
    gear: STROKED + '<path d="M19 10.32L21.51 10.72V13.28L19 13.68L18.14 15.76L19.63 17.82L17.82 19.63' +
      'L15.76 18.14L13.68 19L13.28 21.51H10.72L10.32 19L8.24 18.14L6.18 19.63L4.37 17.82L5.86 15.76' +
      'L5 13.68L2.49 13.28V10.72L5 10.32L5.86 8.24L4.37 6.18L6.18 4.37L8.24 5.86L10.32 5L10.72 2.49' +
      'H13.28L13.68 5L15.76 5.86L17.82 4.37L19.63 6.18L18.14 8.24Z"/><circle cx="12" cy="12" r="3"/>' + END,
    record: FILLED + '<circle cx="12" cy="12" r="6"/>' + END,
    stop: FILLED + '<rect x="6" y="6" width="12" height="12" rx="2"/>' + END,
    close: STROKED.replace('stroke-width="2"', 'stroke-width="2.2"') + '<path d="M6 6L18 18M18 6L6 18"/>' + END,
    open: STROKED + '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>' + END,
    mic: STROKED + MIC + END,
    speaker: STROKED + '<path d="M4 9.5v5h3.5L12 18.5v-13L7.5 9.5z"/><path d="M15.5 9a4.5 4.5 0 0 1 0 6M18 6.5a8 8 0 0 1 0 11"/>' + END,
    micOff: STROKED + MIC + '<path d="M3 3L21 21"/>' + END,
    pause: FILLED + '<rect x="6" y="5" width="4" height="14" rx="1.5"/><rect x="14" y="5" width="4" height="14" rx="1.5"/>' + END,
    play: FILLED + '<path d="M8 6.1v11.8a1.2 1.2 0 0 0 1.8 1l9.4-5.9a1.2 1.2 0 0 0 0-2L9.8 5.1A1.2 1.2 0 0 0 8 6.1z"/>' + END,
    coach: STROKED + '<path d="M10 3c.6 3.7 3.3 6.4 7 7-3.7.6-6.4 3.3-7 7-.6-3.7-3.3-6.4-7-7 3.7-.6 6.4-3.3 7-7z"/>' +
      '<path d="M18 15c.3 1.6 1.4 2.7 3 3-1.6.3-2.7 1.4-3 3-.3-1.6-1.4-2.7-3-3 1.6-.3 2.7-1.4 3-3z"/>' + END,
    camera: STROKED + '<path d="M4 7.5h3l2-2.5h6l2 2.5h3a1 1 0 0 1 1 1V18a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8.5a1 1 0 0 1 1-1z"/>' +
      '<circle cx="12" cy="13" r="3.5"/>' + END,
    notes: STROKED + '<path d="M6 3h12a1 1 0 0 1 1 1v11l-6 6H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/>' +
      '<path d="M19 15h-5a1 1 0 0 0-1 1v5M8.5 8h7M8.5 11.5h5"/>' + END,
    check: STROKED.replace('stroke-width="2"', 'stroke-width="2.6"') + '<path d="M5 12.5L9.5 17L19 7.5"/>' + END,
  };

  var BUSY = ['starting', 'recording', 'stopping'];
  var SEP = ' · ';

  function text(v) { return typeof v === 'string' ? v : ''; }
  function present(v) { return v !== undefined && v !== null; }

  function invoke(command, args) {
    if (!inApp) return Promise.reject(new Error('Only works inside the Tessaril app.'));
    return bridge.invoke(command, args);
  }

  function listen(event, handler) {
    if (!inApp) return Promise.resolve(function () {});
    return Promise.resolve(bridge.listen(event, function (e) { handler(e ? e.payload : undefined); }));
  }

  function $(id) { return document.getElementById(id); }

  function linkWords(url) {
    return /\/history\/?$/.test(text(url)) ? 'Open Meetings' : 'Open the report';
  }

  function notetakerOf(s) {
    if (!s || !s.notetaker || BUSY.indexOf(s.phase) >= 0) return null;
    return s.notetaker;
  }

  function canCapture(s) {
    return !!s && (s.phase === 'recording' || notetakerOf(s) !== null);
  }

  function canCoach(s) {
    if (!s || s.live_coaching === false) return false;
    return (s.phase === 'recording' && text(s.session_id) !== '') || notetakerOf(s) !== null;
  }

  function notesSessionOf(s) {
    if (s && s.phase === 'recording' && text(s.session_id) !== '') return s.session_id;
    var n = notetakerOf(s);
    return n && text(n.session) !== '' ? n.session : null;
  }

  function notesPath(session) {
    return '/post-meeting/' + encodeURIComponent(String(session)) + '/space';
  }

  // Both faces are fixed markup (icons and words of the page), never outside text.
  function faces(off, on) {
    return '<span class="when-off">' + off + '</span><span class="when-on">' + on + '</span>';
  }

  function appLabel(key) {
    for (var i = 0; i < WATCHABLE.length; i++) if (WATCHABLE[i][0] === key) return WATCHABLE[i][1];
    return 'Browser';
  }

  function accountSettingLabel(code) {
    var c = (present(code) ? String(code) : '').trim().toLowerCase();
    var name = null;
    if (c === 'multi') {
      name = 'Auto-detect';
    } else if (c === 'ar-en') {
      name = 'Arabic + English';
    } else {
      var base = c.split('-')[0];
      for (var i = 0; i < LANGUAGES.length; i++) if (LANGUAGES[i][0] === base) name = LANGUAGES[i][1];
    }
    return name ? 'Account setting: ' + name : 'Account setting';
  }

  function watchedNames(settings) {
    var watch = settings && Array.isArray(settings.watch) ? settings.watch : [];
    var labels = watch.map(appLabel).filter(function (l) { return l !== BROWSER_LABEL; });
    if (labels.length === 0) return 'the apps you chose';
    if (labels.length === 1) return labels[0];
    return labels.slice(0, -1).join(', ') + ' or ' + labels[labels.length - 1];
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }

  function fmtElapsed(ms) {
    var n = Number(ms);
    var s = isFinite(n) ? Math.max(0, Math.floor(n / 1000)) : 0;
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var sec = s % 60;
    return h >= 1 ? h + ':' + two(m) + ':' + two(sec) : two(m) + ':' + two(sec);
  }

  function fmtMinutes(seconds) {
    var n = Number(seconds);
    var m = isFinite(n) ? Math.max(0, Math.floor(n / 60 + 0.5)) : 0;
    var h = Math.floor(m / 60);
    return h >= 1 ? h + ' h ' + two(m % 60) + ' min' : m + ' min';
  }

  function liveWords(s) {
    var live = s.live;
    if (s.live_local === true && live === 'on') return { live: true, text: 'Written on this computer as people speak' };
    if (live === 'on' && present(s.live_remaining)) {
      return { live: true, text: fmtMinutes(s.live_remaining) + ' of live text left this month' };
    }
    if (live === 'on') return { live: true, text: 'Live' };
    if (live === 'waiting') return { live: true, text: 'Starting the live transcript' };
    if (live === 'used_up') {
      return { live: false, text: "This month's live minutes are used up. The transcript is written after the call." };
    }
    if (live === 'after_call') {
      return { live: false, text: 'Live text is not available right now. The transcript is written after the call.' };
    }
    return { live: false, text: 'Live text is off. The transcript is written after the call.' };
  }

  function megabytes(bytes) { return Math.floor(Number(bytes) / 1000000 + 0.5); }

  function modelWords(models) {
    if (!models) return '';
    if (models.unsupported === true) {
      return "This computer's processor can't run Tessaril's speech model, so live text comes from Tessaril's server.";
    }
    var d = models.downloading;
    if (present(d)) {
      var amount = megabytes(d[0]) + ' of ' + megabytes(d[1]) + ' MB.';
      if (models.fast_ready === true) {
        return 'Live text is on this computer. Downloading the more accurate Tessaril speech model: ' + amount;
      }
      return "Downloading Tessaril's speech model: " + amount + " Until it is here, live text comes from Tessaril's server.";
    }
    if (models.fast_ready === true && models.accurate_ready === true) return 'Tessaril speech model ready on this computer.';
    if (models.fast_ready === true) {
      return 'Tessaril speech model ready on this computer; the more accurate one is on its way.';
    }
    if (text(models.error) !== '') {
      return "Tessaril's speech model could not be downloaded yet (" + models.error +
        "). Live text comes from Tessaril's server meanwhile.";
    }
    return "Tessaril's speech models download once (about 350 MB).";
  }

  function waitingTitle(code) {
    if (code === 'notetaker_joining' || code === 'notetaker_recording') return 'Waiting for your notetaker';
    if (code === 'meeting_in_progress') return 'Waiting for your other recording';
    return 'Waiting to record';
  }

  function recordingLine(s) {
    var line = text(s.title) !== '' ? s.title : 'Call';
    if (s.muted === true) line += SEP + 'your microphone is left out';
    if (s.stream === 'connecting') line += SEP + 'connecting';
    else if (s.stream === 'reconnecting') line += SEP + 'reconnecting, the audio is kept meanwhile';
    if (present(s.ends_in)) line += SEP + 'the call seems over, saving in ' + s.ends_in + ' s';
    return line;
  }

  function describe(s, settings) {
    var n = notetakerOf(s);
    if (n) return { tone: 'detected', main: 'Your notetaker is recording', sub: text(n.title) };
    switch (s.phase) {
      case 'recording':
        if (s.paused === true) return { tone: 'paused', main: 'Paused', sub: 'Nothing is recorded until you resume.' };
        return { tone: 'rec', main: 'Recording', sub: recordingLine(s) };
      case 'starting':
        return { tone: 'busy', main: 'Starting the recording', sub: text(s.title) };
      case 'stopping':
        return { tone: 'busy', main: 'Saving the recording', sub: 'Sending the last seconds, then the report is written.' };
      case 'detected':
        return {
          tone: 'detected',
          main: appLabel(s.app) + ' call seen',
          sub: present(s.starts_in) && s.signed_in === true ? 'Recording starts in ' + s.starts_in + ' s' : text(s.via),
        };
      case 'waiting': {
        var w = s.waiting || {};
        var parts = [text(w.message), w.listening === true ? 'What is said meanwhile is kept for that recording.' : ''];
        return {
          tone: 'detected',
          main: waitingTitle(w.code),
          sub: parts.filter(function (p) { return p !== ''; }).join(' '),
        };
      }
    }
    var calls = Array.isArray(s.calls) ? s.calls : [];
    if (s.signed_in !== true) return { tone: 'warn', main: 'Sign in to Tessaril to let it record your calls', sub: '' };
    if (s.auto_record !== true) {
      return { tone: 'idle', main: 'Automatic recording is off', sub: 'Record a call by hand when you need one.' };
    }
    if (s.held === true) {
      return { tone: 'idle', main: 'Leaving this call alone', sub: 'You stopped its recording. Watching resumes once it ends.' };
    }
    if (calls.length > 0) {
      var first = calls[0] || {};
      return { tone: 'detected', main: appLabel(first.app) + ' call seen', sub: text(first.via) };
    }
    return {
      tone: 'watch',
      main: 'Watching for calls',
      sub: 'A call in ' + watchedNames(settings) + ' is recorded by itself.',
    };
  }

  // Cuts one name to `room`, at its end or in its middle, by whole code points.
  function shorten(name, room, measure, middle) {
    if (measure(name) <= room) return name;
    var chars = Array.from(name);
    var keep = function (n) {
      if (!middle) return chars.slice(0, n).join('').replace(/\s+$/, '') + '…';
      var head = Math.ceil(n / 2);
      var tail = Math.floor(n / 2);
      return chars.slice(0, head).join('').replace(/\s+$/, '') + '…' +
        (tail > 0 ? chars.slice(chars.length - tail).join('').replace(/^\s+/, '') : '');
    };
    var lo = 0;
    var hi = chars.length - 1;
    while (lo < hi) {
      var n = Math.ceil((lo + hi) / 2);
      if (measure(keep(n)) <= room) lo = n; else hi = n - 1;
    }
    return keep(lo);
  }

  function fitLabels(items, width, measure) {
    var cut = function (middle) {
      return items.map(function (item) {
        var suffix = text(item[1]);
        return shorten(text(item[0]), width - measure(suffix), measure, middle) + suffix;
      });
    };
    var ends = cut(false);
    var count = new Map();
    ends.forEach(function (l) { count.set(l, (count.get(l) || 0) + 1); });
    var repeated = function (l) { return count.get(l) > 1; };
    if (!ends.some(repeated)) return ends;
    var middles = cut(true);
    return ends.map(function (l, i) { return repeated(l) ? middles[i] : l; });
  }

  // Sets a node's property (its text, class, title, disabled flag) only when
  // it differs: writing the same value again still counts as a change, which
  // wakes the page's observers and its painting for nothing.
  function put(node, name, value) {
    if (node[name] !== value) node[name] = value;
  }

  // Runs `fn` every `ms` while the page can be seen: nothing runs while its
  // window is hidden or minimised, and when it shows again `fn` runs at once
  // (what it draws catches up) and then goes on every `ms`. Gives the
  // function that stops it for good.
  function whileShown(fn, ms) {
    var handle = null;
    function start() {
      if (handle === null) handle = setInterval(fn, ms);
    }
    function pause() {
      if (handle !== null) clearInterval(handle);
      handle = null;
    }
    function seen() {
      if (document.visibilityState === 'hidden') {
        pause();
      } else if (handle === null) {
        fn();
        start();
      }
    }
    document.addEventListener('visibilitychange', seen);
    if (document.visibilityState !== 'hidden') start();
    return function () {
      pause();
      document.removeEventListener('visibilitychange', seen);
    };
  }

  // The pulses and busy signs (a status dot's pulse, the update bar's slide,
  // the floating bar's busy ring, an armed Stop) move in steps: FRAMES a
  // cycle, drawn by one page timer that fires only when some moving node is
  // due for its next frame, and never twice within STEP_MS (ten frames a
  // second at most). An endless style sheet animation is drawn at the
  // display's rate; and in a page drawn in software every frame, however
  // small, costs its web process and the program a few milliseconds (the
  // page's update, its copy to the program and the window's redraw), so a
  // motion is drawn in as few frames as still read as it: rest, half-way,
  // the far end, half-way back, for a pulse. Each frame writes one custom
  // property, `--step`, on the node: where its motion is (0 to 1, its
  // frame's in MOTIONS), which the page's style turns into the node's look.
  // The timer runs only while something moves and the page can be seen;
  // with reduced motion asked for nothing moves and the nodes keep their
  // still look (no `--step`).
  var STEP_MS = 100;
  // The motions' frames, each cycle run over the period its caller gives:
  // `--step` at each of the cycle's FRAMES equal parts. A pulse goes there
  // and back (its height at half-time); a turn goes across evenly. The update
  // bar's slide goes across evenly too, but at the eighths of its path: its
  // ends have the fill wholly outside the bar, and a frame there would show
  // an empty bar, a blink rather than a slide. A motion's first frame is the
  // look its style gives a node with no `--step`, as the timer first writes
  // the second.
  var MOTIONS = {
    pulse: ['0', '0.5', '1', '0.5'],
    'upd-slide': ['0.125', '0.375', '0.625', '0.875'],
    turn: ['0', '0.25', '0.5', '0.75'],
  };
  var FRAMES = 4;
  // The status dot's tones that pulse, with their periods.
  var DOT_PERIODS = { detected: 1000, busy: 1000, rec: 1600 };

  // The frame `m` stands at, counted from its start (the small margin keeps
  // a timer that fires on the frame's very millisecond in that frame).
  function frameAt(m, at) {
    return Math.floor(((at - m.since) * FRAMES) / m.period + 1e-6);
  }

  var moving = new Map();  // node -> {kind, period, since, shown: the `--step` written, or null}
  var timer = null;  // the next frame's timer
  var lastFrame = -Infinity;  // when the last frame was drawn
  var reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  var doc = typeof document !== 'undefined' ? document : null;
  function now() { return window.performance ? performance.now() : Date.now(); }
  function reduced() { return !!reducedMotion && reducedMotion.matches; }

  function frame() {
    timer = null;
    var at = now();
    lastFrame = at;
    moving.forEach(function (m, node) {
      var v = MOTIONS[m.kind][frameAt(m, at) % FRAMES];
      if (v !== m.shown) {
        m.shown = v;
        node.style.setProperty('--step', v);
      }
    });
    keepStepping();
  }

  function rest(node, m) {
    if (m.shown === null) return;
    m.shown = null;
    node.style.removeProperty('--step');
  }

  // Sets the timer for the next frame any moving node is due, or none.
  function keepStepping() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (reduced()) moving.forEach(function (m, node) { rest(node, m); });
    if (moving.size === 0 || reduced() || !doc || doc.visibilityState === 'hidden') return;
    var at = now();
    var due = Infinity;
    moving.forEach(function (m) { due = Math.min(due, m.since + ((frameAt(m, at) + 1) * m.period) / FRAMES); });
    timer = setTimeout(frame, Math.max(0, Math.ceil(Math.max(due, lastFrame + STEP_MS) - at)));
  }
  // Hidden, nothing is drawn; shown again, each node goes on at its next frame.
  if (doc) doc.addEventListener('visibilitychange', keepStepping);
  if (reducedMotion) {
    if (reducedMotion.addEventListener) reducedMotion.addEventListener('change', keepStepping);
    else if (reducedMotion.addListener) reducedMotion.addListener(keepStepping);
  }

  // Sets what `node` does: the motion `kind` (a key of MOTIONS) with one
  // cycle in `period` ms, from its start, or, with no kind, nothing. The same
  // motion again goes on where it is.
  function move(node, kind, period) {
    var m = moving.get(node);
    if (m && kind && m.kind === kind && m.period === period) return;
    if (m) {
      rest(node, m);
      moving.delete(node);
    }
    if (kind && MOTIONS[kind] && period > 0) moving.set(node, { kind: kind, period: period, since: now(), shown: null });
    keepStepping();
  }

  // A status dot in its tone, pulsing when the tone does.
  function drawDot(node, tone) {
    put(node, 'className', 'dot ' + tone);
    move(node, DOT_PERIODS[tone] ? 'pulse' : null, DOT_PERIODS[tone]);
  }

  window.Tessaril = {
    inApp: inApp,
    LANGUAGES: LANGUAGES,
    WATCHABLE: WATCHABLE,
    invoke: invoke,
    listen: listen,
    $: $,
    linkWords: linkWords,
    notetakerOf: notetakerOf,
    canCapture: canCapture,
    canCoach: canCoach,
    notesSessionOf: notesSessionOf,
    notesPath: notesPath,
    faces: faces,
    appLabel: appLabel,
    accountSettingLabel: accountSettingLabel,
    watchedNames: watchedNames,
    fmtElapsed: fmtElapsed,
    fmtMinutes: fmtMinutes,
    liveWords: liveWords,
    modelWords: modelWords,
    describe: describe,
    waitingTitle: waitingTitle,
    fitLabels: fitLabels,
    put: put,
    whileShown: whileShown,
    move: move,
    drawDot: drawDot,
    icons: icons,
  };
})();
