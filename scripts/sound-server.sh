#!/usr/bin/env bash
# Starts a sound server of this session's own (PulseAudio, for this user's
# runtime folder): a default output sink "tessaril_out" and a fake microphone
# "fake_mic" fed from a second sink "mic_feed". Its log goes to $HOME/pulse.log.
pulseaudio --daemonize=yes --fail=yes --exit-idle-time=-1 --disallow-exit=yes --realtime=no \
  --high-priority=no -n --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=tessaril_out rate=48000" \
  --load="module-null-sink sink_name=mic_feed rate=48000" \
  --load="module-remap-source master=mic_feed.monitor source_name=fake_mic" \
  --log-target="file:$HOME/pulse.log" >/dev/null 2>&1 || { echo "pulseaudio did not start"; exit 1; }
pactl set-default-sink tessaril_out >/dev/null 2>&1 || true
pactl set-default-source fake_mic >/dev/null 2>&1 || true
