// The transfer layer on a real ALSA sequencer, against the virtual KX device and against
// alsa-utils' aseqdump as an independent observer. These need /dev/snd/seq, so tools/run-tests.sh
// runs them inside the test VM (tools/devices/vm/run-in-vm.sh). Bytes and events are asserted; the
// timing in an emulated VM is only printed.

#include "tests/support/TestFirmwareImage.h"
#include "tests/support/TransferDriver.h"
#include "transfer/FirmwareSysexSender.h"
#include "transfer/linux/AlsaMidiSystem.h"
#include "transfer/linux/AlsaSequencerClient.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<juce::uint8>;

/** A program run beside the test, its output collected in a file. */
class ChildProgram
{
public:
    // Forks. The child sends its standard output and error to a fresh temporary file and replaces
    // itself with arguments[0], which must be a full path because execv does no PATH search. If
    // exec fails the child exits with 127, which waitForExit then reports.
    explicit ChildProgram (std::vector<std::string> arguments)
    {
        outputFile = juce::File::createTempFile (".out");
        pid = fork();

        if (pid == 0)
        {
            const auto fd = open (outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, 1);
            dup2 (fd, 2);
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back (argument.data());
            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (127);
        }
    }

    // Only a child that was never reaped is killed and waited for, so none is left running or as a
    // zombie. The output file is deleted either way, so getOutput must be called before
    // destruction.
    ~ChildProgram()
    {
        if (pid > 0 && exitStatus == notFinished)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        outputFile.deleteFile();
    }

    // SIGTERM only asks the child to stop; callers follow with waitForExit to reap it and read its
    // status.
    void terminate() const { kill (pid, SIGTERM); }

    /** The exit status, or -1 if it has not finished within the time (it is then killed). */
    int waitForExit (int timeoutMs)
    {
        // Polls every 10 ms without blocking. A normal exit yields its code, and a signal gives
        // 128 plus its number, so SIGKILL reads 137. A timeout returns -1 and leaves exitStatus
        // unset, so the child runs on until a later wait reaps it or the destructor kills it.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (exitStatus == notFinished)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            else if (juce::Time::getMillisecondCounter() > deadline)
                return -1;
            else
                juce::Thread::sleep (10);
        }

        // Once the child is reaped its status is cached, so repeated calls return it without
        // calling waitpid again.
        return exitStatus;
    }

    // Reads whatever the child has written so far, so it can be polled while the child is still
    // running.
    juce::String getOutput() const { return outputFile.loadFileAsString(); }

private:
    // No reported status can equal this sentinel: statuses are 0 to 255 or 128 plus a signal, and
    // -1 means a timeout.
    static constexpr int notFinished = -1000;
    pid_t pid = -1;
    int exitStatus = notFinished;
    juce::File outputFile;
};

/** The real system, counting what each output is handed. */
class CountingMidiSystem final : public MidiSystem
{
public:
    // Listings and inputs pass straight through to the ALSA system; only outputs are wrapped.
    juce::Array<juce::MidiDeviceInfo> getInputs() override { return real.getInputs(); }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return real.getOutputs(); }

    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback& callback) override
    {
        return real.openInput (identifier, callback);
    }

    std::unique_ptr<Output> openOutput (const juce::String& identifier) override
    {
        // Every opened output shares the one sends counter, so the count covers each message on
        // each port, identity requests included. A failed open stays nullptr.
        if (auto output = real.openOutput (identifier))
            return std::make_unique<CountingOutput> (std::move (output), sends);
        return nullptr;
    }

    std::atomic<int> sends { 0 };

private:
    class CountingOutput final : public Output
    {
    public:
        // Holds a reference to the system's counter, so it must not outlive the CountingMidiSystem
        // that created it.
        CountingOutput (std::unique_ptr<Output> o, std::atomic<int>& c) : inner (std::move (o)), count (c) {}
        juce::String getName() const override { return inner->getName(); }
        void sendMessageNow (const juce::MidiMessage& m) override
        {
            // The count goes up before delegation, so a message whose send fails is still counted.
            ++count;
            inner->sendMessageNow (m);
        }
        bool hasFailed() const override { return inner->hasFailed(); }

    private:
        std::unique_ptr<Output> inner;
        std::atomic<int>& count;
    };

    AlsaMidiSystem real { "kx_system_tests" };
};

struct EventRecorder final : FirmwareSysexSender::Listener
{
    void sysexSenderEvent (FirmwareSysexSender* sender, const juce::String& event) override
    {
        // Events are grouped by the sender's firmware name, so images sent in one test need
        // distinct names.
        auto& words = events[sender->getFirmwareName()];
        words.push_back (event);
        // finished counts senders that reached an end state. The tests wait for it to equal the
        // number of senders they started.
        if (event == "Complete" || event == "Error")
            ++finished;
    }

    int count (const juce::String& image, const juce::String& word) const
    {
        const auto found = events.find (image);
        // An image with no events counts 0 without adding an entry to the map.
        return found == events.end() ? 0 : (int) std::count (found->second.begin(), found->second.end(), word);
    }

    std::map<juce::String, std::vector<juce::String>> events;
    int finished = 0;
};

struct MessageRecorder final : MidiManager::Listener
{
    void midiMessageReceived (MidiSystem::Input* source, const juce::MidiMessage& message) override
    {
        // The lock pairs this callback with take, which the test calls while it pumps messages.
        const std::lock_guard<std::mutex> guard (mutex);
        // A message with no source input is recorded under an empty name.
        received.push_back ({ source != nullptr ? source->getName() : juce::String(),
                              Bytes (message.getRawData(), message.getRawData() + message.getRawDataSize()) });
    }

    std::vector<std::pair<juce::String, Bytes>> take()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        // Moving the vector out leaves received empty, so each take returns only what arrived
        // since the previous one.
        return std::move (received);
    }

    std::mutex mutex;
    std::vector<std::pair<juce::String, Bytes>> received;
};

// The MIDI universal non-realtime identity request, addressed to every device (7F).
const juce::uint8 identityRequestBytes[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };

/** The device's summary line for a port. */
juce::String reportLine (const juce::String& report, const juce::String& start)
{
    // Matching on "port: " rather than the bare name keeps apart ports whose names share a start.
    // With no such line, the empty result makes the callers' startsWith and endsWith checks fail.
    for (const auto& line : juce::StringArray::fromLines (report))
        if (line.startsWith (start + ": "))
            return line;

    return {};
}

juce::File writeTempFile (const Bytes& bytes)
{
    // Callers push the file onto the fixture's tempFiles, so the fixture's destructor deletes it.
    auto file = juce::File::createTempFile (".syx");
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

struct AlsaTransferTest : ::testing::Test
{
    /** Opens the port both ways, sends the identity request and collects what comes back. */
    std::vector<std::pair<juce::String, Bytes>>
    askForIdentity (const juce::String& port, MessageRecorder& recorder, int waitMs)
    {
        // Both directions are needed: the request goes out on the output, and the reply comes back
        // through the input to the recorder.
        manager.openInput (port);
        manager.openOutput (port);
        EXPECT_TRUE (manager.isInputOpen (port) && manager.isOutputOpen (port)) << port;
        manager.sendMessage (port, juce::MidiMessage (identityRequestBytes, 6, 0.0));

        std::vector<std::pair<juce::String, Bytes>> received;
        // Drains the recorder into received and reports whether anything has arrived, so the first
        // pump stops at the first reply or after waitMs.
        const auto collect = [&]
        {
            for (auto& r : recorder.take())
                received.push_back (std::move (r));
            return ! received.empty();
        };
        pumpMessagesUntil (collect, waitMs);

        // Anything more that would follow the first reply.
        pumpMessagesUntil ([] { return false; }, 100);
        // A last drain picks up anything that came in during the extra 100 ms, which lets callers
        // assert exactly one reply. If nothing came at all, the result is empty.
        collect();
        return received;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test touches MIDI
        // without a sequencer.
        if (! juce::File ("/dev/snd/seq").exists())
            FAIL() << "no ALSA sequencer here: run these tests in the VM, "
                      "bash tools/devices/vm/run-in-vm.sh -w BUILD -- ctest -L vm";
    }

    // Ports are closed while all of the fixture's members are still alive; the destructor then
    // deletes the temporary files.
    void TearDown() override { manager.closeAll(); }

    std::unique_ptr<ChildProgram> startDevice (std::vector<std::string> options)
    {
        // KX_VIRTUAL_DEVICE supplies the program's path, which ChildProgram passes to execv as
        // argv[0].
        options.insert (options.begin(), KX_VIRTUAL_DEVICE);
        auto device = std::make_unique<ChildProgram> (options);
        // The device counts as up once its three outputs and the Graphics input are listed, waited
        // for at most 20 s. On failure the device is still returned so that its output can be
        // read.
        const bool listed = pumpMessagesUntil (
            [this]
            {
                return manager.isOutputPresent ("KX Control") && manager.isOutputPresent ("KX Audio") &&
                       manager.isOutputPresent ("KX Graphics") && manager.isInputPresent ("KX Graphics");
            },
            20000);
        EXPECT_TRUE (listed) << device->getOutput();
        return device;
    }

    // Declared before manager, so manager, which is built on it, is constructed after it and
    // destroyed before it.
    CountingMidiSystem system;
    MidiManager manager { system };
    EventRecorder events;
    // Files handed to the device through --expect options, deleted when the fixture is destroyed.
    std::vector<juce::File> tempFiles;

    ~AlsaTransferTest() override
    {
        for (auto& file : tempFiles)
            file.deleteFile();
    }
};

struct ImageToSend
{
    // port is where the image is sent, name is the firmware name that keys the recorded events,
    // and key is the device's name for the port before the '=' in --expect.
    juce::String port, name, key;
    juce::uint8 processor;
    size_t size;
};
} // namespace

TEST_F (AlsaTransferTest, ThreeImagesSentAtOnceArriveByteExact)
{
    // The sizes are minimums for makeTestFirmwareImage. Images grow past them to whole records, so
    // the checks below use the actual bytes[i].size().
    const ImageToSend plan[] = { { "KX Audio", "Audio Application Firmware", "audio", 0x10, 3000 * 256 - 77 },
                                 { "KX Graphics", "Graphics Application Firmware", "graphics", 0x20, 1000 * 256 + 1 },
                                 { "KX Control", "Control Firmware", "control", 0x00, 300 * 256 } };

    // Audio and graphics are checked byte-exact against the files, control by its structure alone.
    std::vector<std::string> options { "--timeout", "240", "--images", "3" };
    std::vector<Bytes> bytes;
    juce::OwnedArray<FirmwareImage> images;

    for (const auto& item : plan)
    {
        // Seeding from the processor gives each image different data that stays the same from run
        // to run.
        bytes.push_back (makeTestFirmwareImage (item.processor, item.size, (std::uint32_t) item.processor + 7));
        if (item.key != "control")
        {
            tempFiles.push_back (writeTempFile (bytes.back()));
            options.push_back ("--expect");
            options.push_back ((item.key + "=" + tempFiles.back().getFullPathName()).toStdString());
        }
        images.add (new FirmwareImage (bytes.back().data(), (int) bytes.back().size(), 256, 3, item.port, item.name));
    }

    auto device = startDevice (options);
    juce::OwnedArray<FirmwareSysexSender> senders;
    for (auto* image : images)
        senders.add (new FirmwareSysexSender (image, &manager, &events));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (auto* sender : senders)
        sender->start();

    // Waits until every sender has reported Complete or Error, within the same 240 s the device
    // was given.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return events.finished == 3; }, 240000));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    for (auto* image : images)
    {
        // Each image must complete exactly once, with no error, and report one Chunk per piece.
        EXPECT_EQ (events.count (image->getName(), "Complete"), 1) << image->getName();
        EXPECT_EQ (events.count (image->getName(), "Chunk"), image->getNumChunks()) << image->getName();
        EXPECT_EQ (events.count (image->getName(), "Error"), 0) << image->getName();
    }

    // The device stops by itself once the three images are in; if it does not, stop it for its report.
    auto status = device->waitForExit (10000);
    // -1 means the device had not exited on its own. It is then sent SIGTERM so that its report is
    // still written, and the stoppedByItself check below fails.
    const bool stoppedByItself = status != -1;
    if (! stoppedByItself)
    {
        device->terminate();
        status = device->waitForExit (10000);
    }

    const auto report = device->getOutput();
    // The elapsed time is only printed; the emulated VM's timing is not asserted.
    std::cout << report << "sender: " << elapsed / 1000.0 << " s for " << images[0]->getNumChunks() << " pieces on "
              << plan[0].port << std::endl;
    EXPECT_TRUE (stoppedByItself) << "the device was still waiting for images";
    EXPECT_EQ (status, 0);

    for (int i = 0; i < images.size(); ++i)
    {
        // Each port's summary must show one image, exactly the bytes generated and the sender's
        // piece count, and must end in verdict OK.
        const auto line = reportLine (report, plan[i].port);
        EXPECT_TRUE (line.startsWith (plan[i].port + ": images 1, bytes " +
                                      juce::String ((int) bytes[(size_t) i].size()) + ", pieces " +
                                      juce::String (images[i]->getNumChunks()) + ","))
            << line;
        EXPECT_TRUE (line.endsWith ("verdict OK")) << line;
    }

    int exactImages = 0, soundImages = 0;
    for (const auto& line : juce::StringArray::fromLines (report))
    {
        // Two images were given --expect files and are compared byte by byte; the control image
        // had none and is checked only by its structure.
        exactImages += line.contains ("checked against byte-exact with") && line.endsWith (": OK") ? 1 : 0;
        soundImages += line.contains ("checked against structure: OK") ? 1 : 0;
    }
    EXPECT_EQ (exactImages, 2);
    EXPECT_EQ (soundImages, 1);
}

TEST_F (AlsaTransferTest, APortUnpluggedMidImageGivesErrorAndNothingMoreIsSent)
{
    // At least 1000 * 256 bytes, so an unplug after 200 pieces of 256 comes in the middle of the
    // image.
    const auto image = makeTestFirmwareImage (0x10, 1000 * 256);
    tempFiles.push_back (writeTempFile (image));
    // --unplug audio=200 makes the device drop its Audio port after it has taken 200 pieces.
    auto device = startDevice ({ "--unplug",
                                 "audio=200",
                                 "--expect",
                                 ("audio=" + tempFiles.back().getFullPathName()).toStdString(),
                                 "--timeout",
                                 "120" });

    FirmwareImage record (image.data(), (int) image.size(), 256, 3, "KX Audio", "Audio Application Firmware");
    FirmwareSysexSender sender (&record, &manager, &events);
    sender.start();

    // Error counts towards finished, so this returns once the sender gives up.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return events.finished == 1; }, 120000));
    const auto sendsAtError = system.sends.load();
    const auto chunks = events.count (record.getName(), "Chunk");

    EXPECT_EQ (events.count (record.getName(), "Error"), 1);
    EXPECT_EQ (events.count (record.getName(), "Complete"), 0);
    // The sender may hand over more than 200 pieces before the port vanishes, but it must stop
    // short of all of them.
    EXPECT_GE (chunks, 200);
    EXPECT_LT (chunks, record.getNumChunks());
    // No identity request is sent in this test, so each counted send is one piece, and each piece
    // handed over must have had its Chunk event.
    EXPECT_EQ (sendsAtError, chunks);
    EXPECT_FALSE (manager.isOutputPresent ("KX Audio"));
    // After the error, the image stays marked as sending and not completed.
    EXPECT_TRUE (record.isSending());
    EXPECT_FALSE (record.isCompleted());

    // 300 ms more of message pumping gives the sender time to send anything further, which the
    // next check would catch.
    pumpMessagesUntil ([] { return false; }, 300);
    EXPECT_EQ (system.sends.load(), sendsAtError) << "pieces were sent after the error";

    device->terminate();
    const auto status = device->waitForExit (10000);
    const auto report = device->getOutput();
    std::cout << report << "sender: " << chunks << " pieces handed over before \"Error\"" << std::endl;
    EXPECT_EQ (status, 0);
    // The device counts only the 200 pieces it took before unplugging, 200 * 256 bytes.
    EXPECT_TRUE (report.contains ("KX Audio: images 1, bytes " + juce::String (200 * 256) + ", pieces 200,"));
    EXPECT_TRUE (report.contains ("unplugged after 200 pieces, verdict OK"));
}

TEST_F (AlsaTransferTest, IdentityRequestsAreAnsweredAndTheRepliesReachTheListener)
{
    // Each --version pair sets what one port reports in its identity reply.
    auto device = startDevice ({ "--version",
                                 "control=0.0.3.6",
                                 "--version",
                                 "audio=1.12.3.4",
                                 "--version",
                                 "graphics=0.0.2.5",
                                 "--timeout",
                                 "60" });
    MessageRecorder recorder;
    manager.addListener (&recorder);

    struct Case
    {
        juce::String port;
        juce::uint8 processor;
        Bytes version;
    };

    for (const auto& c : { Case { "KX Control", 0x00, { 0, 0, 3, 6 } },
                           Case { "KX Audio", 0x10, { 1, 12, 3, 4 } },
                           Case { "KX Graphics", 0x20, { 0, 0, 2, 5 } } })
    {
        // Ports are asked one after another, and askForIdentity drains the recorder each time, so
        // each result holds only the replies to that one request.
        const auto received = askForIdentity (c.port, recorder, 10000);
        ASSERT_EQ (received.size(), 1u) << c.port;
        // source is the name of the input the reply came through, which must be the port that was
        // asked.
        const auto& [source, reply] = received.front();
        EXPECT_EQ (source, c.port);
        ASSERT_EQ (reply.size(), 37u) << c.port;
        EXPECT_EQ (reply.front(), 0xF0);
        EXPECT_EQ (reply.back(), 0xF7);
        // Bytes 1 to 8 are the same for every port, bytes 9 and 10 are not checked, the version
        // follows at 11 to 14 and the processor at 15.
        EXPECT_EQ (Bytes (reply.begin() + 1, reply.begin() + 9),
                   Bytes ({ 0x7E, 0x00, 0x06, 0x02, 0x00, 0x6A, 0x13, 0x5A }));
        EXPECT_EQ (Bytes (reply.begin() + 11, reply.begin() + 15), c.version) << c.port;
        EXPECT_EQ (reply[15], c.processor) << c.port;
    }

    // Ports are closed before SIGTERM. The device must then exit with 0 and report exactly one
    // identity request per port.
    manager.closeAll();
    device->terminate();
    const auto status = device->waitForExit (10000);
    const auto report = device->getOutput();
    EXPECT_EQ (status, 0) << report;
    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
        EXPECT_TRUE (reportLine (report, port).endsWith ("identity requests 1, verdict OK")) << report;
}

TEST_F (AlsaTransferTest, TheDeviceCanBeToldToAnswerMalformedOrNotAtAll)
{
    // The Audio port is set to reply malformed and the Graphics port not to reply at all.
    auto device = startDevice ({ "--reply", "audio=malformed", "--reply", "graphics=none", "--timeout", "60" });
    MessageRecorder recorder;
    manager.addListener (&recorder);

    const auto audio = askForIdentity ("KX Audio", recorder, 10000);
    ASSERT_EQ (audio.size(), 1u);
    // The malformed reply is one byte shorter than the normal 37, and it still reaches the
    // listener.
    EXPECT_EQ (audio.front().second.size(), 36u);

    // A 1 s wait, plus askForIdentity's extra 100 ms, passes with nothing received.
    EXPECT_TRUE (askForIdentity ("KX Graphics", recorder, 1000).empty());

    manager.closeAll();
    device->terminate();
    EXPECT_EQ (device->waitForExit (10000), 0) << device->getOutput();
}

TEST_F (AlsaTransferTest, AseqdumpSeesEveryPieceAsOneSysexEventCarryingExactlyItsBytes)
{
    // Run without options, aseqdump opens its own port, which the manager then lists as an output
    // named "aseqdump".
    auto observer = std::make_unique<ChildProgram> (std::vector<std::string> { "/usr/bin/aseqdump" });
    ASSERT_TRUE (pumpMessagesUntil ([this] { return manager.isOutputPresent ("aseqdump"); }, 20000))
        << observer->getOutput();

    // Few enough pieces to fit aseqdump's default input pool even if it does not read meanwhile.
    const auto image = makeTestFirmwareImage (0x20, 15 * 256 + 100);
    FirmwareImage record (image.data(), (int) image.size(), 256, 3, "aseqdump", "Graphics Application Firmware");
    // The request was for 15 * 256 + 100 bytes, and 16 pieces of 256 means the image came out
    // between 15 * 256 + 1 and 16 * 256 bytes.
    ASSERT_EQ (record.getNumChunks(), 16);

    manager.openOutput ("aseqdump");
    // The identity request goes first, so aseqdump's first event is that request and the 16 pieces
    // follow, making 17 events.
    manager.sendMessage ("aseqdump", juce::MidiMessage (identityRequestBytes, 6, 0.0));
    FirmwareSysexSender sender (&record, &manager, &events);
    sender.start();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return events.finished == 1; }, 30000));
    ASSERT_EQ (events.count (record.getName(), "Complete"), 1);

    // The 300 ms pause lets aseqdump print the last events before it is asked to stop.
    pumpMessagesUntil ([] { return false; }, 300);
    observer->terminate();
    ASSERT_EQ (observer->waitForExit (10000), 0);

    std::vector<Bytes> seen;
    for (const auto& line : juce::StringArray::fromLines (observer->getOutput()))
    {
        // Event lines start with the source address, "client:port".
        const auto address = line.trim().upToFirstOccurrenceOf (" ", false, false);
        // Only lines whose first word is made of digits and a colon are events; header and status
        // lines are skipped.
        if (! address.containsChar (':') || ! address.containsOnly ("0123456789:"))
            continue;

        const auto at = line.indexOf ("System exclusive");
        if (at < 0)
        {
            // Subscription notices are the only non-SysEx events allowed. "ubscribed" matches both
            // the subscribed and the unsubscribed forms.
            EXPECT_TRUE (line.contains ("ubscribed")) << "an event that is not SysEx: " << line;
            continue;
        }

        Bytes bytes;
        // at + 16 skips the 16 characters of "System exclusive". The remaining tokens are hex
        // bytes including F0 and F7, as the comparison with identityRequestBytes shows.
        for (const auto& token : juce::StringArray::fromTokens (line.substring (at + 16), " ", ""))
            if (token.isNotEmpty())
                bytes.push_back ((juce::uint8) token.getHexValue32());
        seen.push_back (bytes);
    }

    ASSERT_EQ (seen.size(), 17u) << observer->getOutput();
    EXPECT_EQ (seen[0], Bytes (std::begin (identityRequestBytes), std::end (identityRequestBytes)));

    Bytes pieces;
    for (size_t i = 1; i < seen.size(); ++i)
    {
        // Pieces 1 to 15 carry 256 bytes each, and the 16th carries the remainder, image.size() -
        // 3840.
        EXPECT_EQ (seen[i].size(), i < 16 ? 256u : image.size() - 15 * 256) << "event " << i;
        pieces.insert (pieces.end(), seen[i].begin(), seen[i].end());
    }
    // Joined in arrival order, the pieces must rebuild the image exactly, so no piece was split,
    // merged, reordered or changed.
    EXPECT_EQ (pieces, image);
}

TEST_F (AlsaTransferTest, TheUpdaterListsThePortsAsJuceDoesWithoutStartingAClientOfTheSequencerEachTime)
{
    // The device is only there to supply the KX ports for the listings to find.
    auto device = startDevice ({ "--timeout", "60" });

    // A client of the updater's kind, started before anyone watches, as the updater's own is
    // started with the updater.
    AlsaSequencerClient client ("kx_system_tests");

    // The system's own announcements, as every sequencer program may receive them.
    ChildProgram watcher ({ "/usr/bin/aseqdump", "-p", "0:1" });
    // Listing only begins once the watcher has printed "Waiting".
    ASSERT_TRUE (pumpMessagesUntil ([&] { return watcher.getOutput().contains ("Waiting"); }, 20000))
        << watcher.getOutput();

    juce::Array<juce::MidiDeviceInfo> sources, destinations;
    // 20 rounds of sources and destinations make 40 listings, none of which may start a sequencer
    // client that the watcher would announce.
    for (int i = 0; i < 20; ++i)
    {
        sources = client.listPorts (true);
        destinations = client.listPorts (false);
    }

    // No JUCE port is open, so a listing of JUCE's starts and ends a client of its own: the
    // watcher sees that, which shows that it would have seen the updater's listings do the same.
    const auto juceSources = juce::MidiInput::getAvailableDevices();
    // Seeing JUCE's listing end as "Client exit" shows the watcher was receiving announcements
    // throughout.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return watcher.getOutput().contains ("Client exit"); }, 10000))
        << watcher.getOutput();

    const auto announced = juce::StringArray::fromLines (watcher.getOutput());
    auto clientStarts = 0;
    for (const auto& line : announced)
        clientStarts += line.contains ("Client start") ? 1 : 0;
    // Exactly one "Client start" must appear, and it belongs to JUCE's single listing.
    EXPECT_EQ (clientStarts, 1) << "only JUCE's one listing, not the updater's 40:\n" << watcher.getOutput();

    // The updater's lists must equal JUCE's entry by entry and in the same order.
    EXPECT_EQ (sources, juceSources);
    EXPECT_EQ (destinations, juce::MidiOutput::getAvailableDevices());

    for (const auto* name : { "KX Control", "KX Audio", "KX Graphics" })
    {
        // All three KX ports must appear both as sources and as destinations.
        EXPECT_TRUE (std::any_of (sources.begin(), sources.end(), [name] (const auto& d) { return d.name == name; }));
        EXPECT_TRUE (
            std::any_of (destinations.begin(), destinations.end(), [name] (const auto& d) { return d.name == name; }));
    }
}
