#!/usr/bin/env bash
# Over USB, a device that holds back (it reads slowly, and stalls for 300 ms twice): a Caspia Mode
# update still completes byte-exact on all three ports; another program cannot open a port's
# substream meanwhile, to append or not.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=1:2 status=3:2 status=0:2
paint_references

echo "--- over USB, a device that holds back: it reads slowly and stalls twice for 300 ms"
start_device "${versions[@]}" --keep-running --read-rate 40000 \
    --stall audio=200000:300 --stall graphics=400000:300 "${expect_caspia[@]}"
start_updater
expect_detected 60
begin_update caspia
# Another program that opens the port's substream to write between two pieces, as a program
# would (and, to append, as the OSS emulation's /dev/midi always does).
probe=${KX_RAWMIDI_PROBE:?KX_RAWMIDI_PROBE must name the kx_rawmidi_probe program}
for port in 1 2; do
    for mode in "" append; do
        status=0
        said=$("$probe" open "hw:$usb_device_card,0,$port" $mode 2>&1) || status=$?
        check "mid-image, another program's open of the port's substream is refused ($said)" test "$status" -eq 0
    done
done
wait_for_notice "$complete_title" 900
echo "the Caspia Mode update over USB took $(elapsed "$started") s from OK to the notice"
echo "bytes at the notice (control audio graphics): $(device_counts), of" \
    "$(bytes_of controlFirmware) $(bytes_of audioApplicationFirmware) $(bytes_of graphicsApplicationFirmware)" \
    "and two identity requests (12 bytes) on each port"
check "one completion notice, no abort notice" test "$(notices_on_screen)" = "1 0"
dismiss_notice "$complete_title"
expect_rows completed "\"Completed\" for the three application images"

stop_device
check "the device held back as told (two stalls)" test "$(report_count 'stalling for 300 ms')" -eq 2
check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
expect_caspia_images
quit_cleanly
finish_checks
