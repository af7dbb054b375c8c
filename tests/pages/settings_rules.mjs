// A stand-in for the program's set_settings, for the page tests: it cleans a
// record as the program does (the program's own cleaning is tested in C++),
// so the page can be seen drawing what was kept.
export const BUILT_IN_ORIGIN = 'https://app.tessaril.example';
const APPS = ['teams', 'zoom', 'meet', 'webex', 'slack', 'browser'];

export function exceptionKey(raw) {
  let t = String(raw).trim().toLowerCase();
  for (let cut = true; cut;) {
    cut = false;
    for (const prefix of ['https://', 'http://', 'www.']) {
      if (t.startsWith(prefix)) {
        t = t.slice(prefix.length);
        cut = true;
      }
    }
  }
  if (t.includes('.') && !/\s/.test(t)) t = t.slice(0, t.indexOf('.'));
  return (t.match(/[\p{Alphabetic}\p{N}]/gu) || []).join('');
}

export function cleanAddress(sent) {
  const t = String(sent).trim().replace(/\/+$/, '');
  if (t === '') return { ok: BUILT_IN_ORIGIN };
  let url;
  try { url = new URL(t); } catch { return { error: 'The Tessaril address must start with https://' }; }
  if (!url.host) return { error: 'The Tessaril address must start with https://' };
  if (url.protocol === 'http:') {
    if (!['localhost', '127.0.0.1', '[::1]'].includes(url.hostname)) {
      return { error: 'Plain http is only allowed for localhost; use https://' };
    }
  } else if (url.protocol !== 'https:') {
    return { error: 'The Tessaril address must start with https://' };
  }
  if (url.pathname !== '/' || t.includes('?') || t.includes('#') || url.username) {
    return { error: `The Tessaril address is just the site, such as ${BUILT_IN_ORIGIN}` };
  }
  return { ok: url.origin };
}

// (record) => kept record, or throws the refusal's text.
export function cleanSettings(record, { inForce = BUILT_IN_ORIGIN, recording = false } = {}) {
  const address = cleanAddress(record.app_origin ?? '');
  if (address.error) throw new Error(address.error);
  if (address.ok !== inForce && recording) throw new Error('Stop the recording before changing the Tessaril address.');
  const keys = new Set();
  const exceptions = [];
  for (const entry of record.exceptions ?? []) {
    const t = String(entry).trim();
    const key = exceptionKey(t);
    if ([...t].length > 80 || [...key].length < 3 || keys.has(key) || exceptions.length >= 20) continue;
    keys.add(key);
    exceptions.push(t);
  }
  return {
    ...record,
    app_origin: address.ok,
    watch: (record.watch ?? []).filter((k) => APPS.includes(k)),
    start_after_seconds: Math.min(record.start_after_seconds, 120),
    end_after_seconds: Math.min(Math.max(record.end_after_seconds, 3), 600),
    quiet_end_minutes: Math.min(record.quiet_end_minutes, 120),
    exceptions,
  };
}
