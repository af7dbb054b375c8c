// Records the recorder panel's tests draw from: the settings with their
// defaults and a status snapshot in its JSON form.
export const SETTINGS = {
  auto_record: true, watch: ['teams', 'zoom', 'meet', 'webex'], app_origin: 'https://app.tessaril.example',
  launch_at_login: false, start_after_seconds: 3, end_after_seconds: 15, quiet_end_minutes: 5, language: '',
  live_transcript: true, notify_recording_started: true, notify_report_ready: true, shortcut_enabled: true,
  microphone: '', exceptions: [], send_logs: true, auto_update: true, notetaker_bar: true, lobby_audio: true,
  live_coaching: true, resume_work: false,
};
export const snapshot = (more = {}) => ({
  phase: 'idle', signed_in: true, email: 'ana@example.com', account_language: null, auto_record: true, calls: [],
  title: null, session_id: null, started_at: null, levels: { mic: 0, meeting: 0 }, live: 'off', live_local: false,
  models: { fast_ready: false, accurate_ready: false, downloading: null, error: null, unsupported: false },
  notice: null, last_report_url: null, paused: false, muted: false, update: null, download: { state: 'none' },
  auto_update: true, update_pressed: null, shortcut: 'on', capture_key: 'on', live_coaching: true, notetaker: null,
  mic: null, version: '0.1.32', ...more,
});
