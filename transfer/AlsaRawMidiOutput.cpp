#include "transfer/AlsaRawMidiOutput.h"

#include <alsa/asoundlib.h>
#include <thread>

std::unique_ptr<AlsaRawMidiOutput> AlsaRawMidiOutput::open (const AlsaCardPort& port)
{
    snd_rawmidi_t* handle = nullptr;

    // Non-blocking, so that a substream in use elsewhere is refused at once instead of waited
    // for; append, so that a message is written whole or not at all.
    if (snd_rawmidi_open (
            nullptr, &handle, port.getRawMidiName().toRawUTF8(), SND_RAWMIDI_NONBLOCK | SND_RAWMIDI_APPEND) < 0)
        return nullptr;

    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca (&params);

    if (snd_rawmidi_params_current (handle, params) < 0 || snd_rawmidi_params_get_buffer_size (params) < 256)
    {
        snd_rawmidi_close (handle);
        return nullptr;
    }

    return std::unique_ptr<AlsaRawMidiOutput> (
        new AlsaRawMidiOutput (port, handle, (int) snd_rawmidi_params_get_buffer_size (params)));
}

AlsaRawMidiOutput::AlsaRawMidiOutput (const AlsaCardPort& portToUse, snd_rawmidi_t* handleToUse, int bufferSizeToUse)
    : port (portToUse), handle (handleToUse), bufferSize (bufferSizeToUse)
{
}

AlsaRawMidiOutput::~AlsaRawMidiOutput()
{
    // Closing waits until the buffer has drained, for seconds if the device has stopped
    // taking anything. What is still in it belongs to a transfer that was given up.
    if (snd_rawmidi_drop (handle) >= 0)
    {
        snd_rawmidi_close (handle);
        return;
    }

    // The device has gone (unplugged): nothing can be dropped any more, and the kernel's close
    // waits some ten seconds for a buffer that will never drain. That wait must not hold up
    // whoever closes the port (the window, at the message thread).
    std::thread ([closing = handle] { snd_rawmidi_close (closing); }).detach();
}

void AlsaRawMidiOutput::sendMessageNow (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();

    if (failed || size <= 0)
        return;

    // A message that does not fit at once is refused whole (-EAGAIN): the sender waits for the
    // buffer to empty before each piece, so that means the device has stopped taking data.
    if (snd_rawmidi_write (handle, message.getRawData(), (size_t) size) != (ssize_t) size)
        failed = true;
}

int AlsaRawMidiOutput::getPendingBytes()
{
    if (failed)
        return 0;

    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca (&status);

    // A device that has gone (unplugged) answers with an error.
    if (snd_rawmidi_status (handle, status) < 0)
    {
        failed = true;
        return 0;
    }

    return juce::jmax (0, bufferSize - (int) snd_rawmidi_status_get_avail (status));
}
