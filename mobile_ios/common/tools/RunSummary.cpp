/*
 * Compares what two instances recorded in a call and prints a summary with a verdict for each
 * figure. Summary reads both record files on construction, and run() then goes through video,
 * audio, photos, uploads and transport, mostly once for each direction. Video rests on frame
 * counters: picturesReadRight() drops the misread pictures, and the order, loss and delay figures
 * are worked out from what remains. Each check feeds two results, the verdicts printed at the end
 * and the list of failures returned to the caller. The two records' times are subtracted from each
 * other, so both instances must stamp them from the same clock.
 */
#include "RunSummary.h"

#include "FigureVerdicts.h"
#include "FirstPicture.h"
#include "SummaryFigures.h"
#include "ToneMeasure.h"

#include <sndfile.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

// The other side's tone must hold at least this share of the played sound's power, the instance's own at most
// that one: the media server relays each side's sound to the other only.
constexpr double kOtherToneShareFloor = 0.5;
constexpr double kOwnToneShareCeiling = 0.1;
// Tones are measured over blocks of 20 ms.
constexpr int kToneBlocksPerSecond = 50;
// A run lasts minutes: a longer file is not one the program played.
constexpr int64_t kLongestPlayedSeconds = 3600;

// Samples at the file's own rate; nothing is resampled, so the rate has to travel with them.
struct PlayedAudio {
  std::vector<int16_t> samples;
  int rate = 0;
};

// The mono 16-bit WAV that --record-audio writes; the reason when it is not one.
std::optional<PlayedAudio> readPlayedWav(const std::filesystem::path& file, std::string& reason) {
  // libsndfile wants this structure zeroed before a file is opened for reading.
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) {
    reason = "cannot be read as a sound file: " + file.string();
    return std::nullopt;
  }
  std::optional<PlayedAudio> played;
  // The format and length are settled from the header before any memory is reserved for samples.
  if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || info.samplerate <= 0) {
    reason = "not mono 16-bit sound: " + file.string();
  } else if (info.frames < 0 || info.frames / info.samplerate > kLongestPlayedSeconds) {
    reason = "longer than " + std::to_string(kLongestPlayedSeconds) + " s: " + file.string();
  } else {
    played.emplace();
    played->rate = info.samplerate;
    played->samples.resize(static_cast<size_t>(info.frames));
    // Fewer frames may come back than the header announces. The buffer is cut to what was read, so
    // that no silence made of leftover zeros weakens the tone shares.
    const sf_count_t read = sf_read_short(sound, played->samples.data(), info.frames);
    played->samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0)));
  }
  // Reached from each branch above, so the file is closed whether it was accepted or refused.
  sf_close(sound);
  return played;
}

// The forward distance from one 16-bit counter to the next, which wraps: past half the range it went back.
bool counterFell(uint16_t previous, uint16_t next) {
  // The cast brings the difference back to 16 bits after integer promotion. From 65535 to 2 the
  // distance is 3, a rise across the wrap; from 5 to 4 it is 65535, a fall. Equal counters give 0
  // and do not count as a fall.
  return static_cast<uint16_t>(next - previous) >= 0x8000;
}

}  // namespace

// Keeps the pictures whose counter can be believed, in the order shown. A first pass drops
// counters that were never sent; a second drops a lone picture that breaks the order of its two
// neighbours. A lasting fall stays in, so that counterFall() can still report it.
std::vector<RunRecordFile::ShownFrame> picturesReadRight(const RunRecordFile& sent, const RunRecordFile& shown) {
  std::set<uint16_t> sentCounters;
  for (const RunRecordFile::SentFrame& frame : sent.framesSent) sentCounters.insert(frame.counter);
  // Order only means something within one position, so each position's pictures are compared among
  // themselves.
  std::map<int32_t, std::vector<const RunRecordFile::ShownFrame*>> byPosition;
  for (const RunRecordFile::ShownFrame& frame : shown.framesShown) {
    if (sentCounters.contains(frame.counter)) byPosition[frame.position].push_back(&frame);
  }
  // Pictures are told apart by address, since two may hold equal values; the addresses hold as
  // long as the caller's list is unchanged.
  std::set<const RunRecordFile::ShownFrame*> outOfOrder;
  for (const auto& [position, frames] : byPosition) {
    // The first and last picture of a position have only one neighbour and are never judged here.
    for (size_t index = 1; index + 1 < frames.size(); ++index) {
      const uint16_t before = frames[index - 1]->counter;
      const uint16_t counter = frames[index]->counter;
      const uint16_t after = frames[index + 1]->counter;
      // With counters 10, 500, 11 the neighbours rise from 10 to 11 while 500 to 11 falls, so 500
      // is the misread one. With 10, 11, 5, 6 the neighbours of 11 and of 5 fall themselves, so
      // neither is dropped and the fall remains visible.
      if (!counterFell(before, after) && (counterFell(before, counter) || counterFell(counter, after)))
        outOfOrder.insert(frames[index]);
    }
  }
  std::vector<RunRecordFile::ShownFrame> readRight;
  for (const RunRecordFile::ShownFrame& frame : shown.framesShown) {
    if (sentCounters.contains(frame.counter) && !outOfOrder.contains(&frame)) readRight.push_back(frame);
  }
  return readRight;
}

namespace {

// Holds one run's inputs, the two parsed records and the results gathered so far. It is meant for
// a single run(), since failures and verdicts only ever grow.
class Summary {
 public:
  // The records are read here, so an unreadable file does not throw from this class's own checks;
  // it shows up as an error that checkRecordFile() turns into a failure.
  Summary(const RunInstanceFiles& user, const RunInstanceFiles& peer, bool mediaOverDtls, const VideoPipeline& pipeline,
          const MachineReading& machine, std::FILE* out)
      : user(user),
        peer(peer),
        mediaOverDtls(mediaOverDtls),
        captureToPicture(captureToPictureRange(pipeline, machine)),
        firstPictureRange(consultation::firstPictureRange(pipeline)),
        keyFrameInterval(pipeline.keyFrameInterval),
        machine(machine),
        out(out),
        userRecord(RunRecordFile::read(user.record)),
        peerRecord(RunRecordFile::read(peer.record)) {}

  // The record files are checked first, so their errors lead the list of failures and explain gaps
  // in the later figures. The verdicts are printed last, once each section has added its own.
  std::vector<std::string> run() {
    std::fprintf(out, "\nsummary\n");
    checkRecordFile(user, userRecord);
    checkRecordFile(peer, peerRecord);
    printVideo();
    printAudio();
    printPhotos();
    printUploads();
    printTransport();
    std::fprintf(out, "machine: %s\n", machine.describe().c_str());
    verdicts.print(out);
    return failures;
  }

 private:
  // Adds to the returned list only; a figure's verdict is recorded separately through judge().
  void fail(std::string text) { failures.push_back(std::move(text)); }
  void judge(std::string figure, std::vector<std::string> outside) {
    verdicts.judge(std::move(figure), std::move(outside));
  }
  // A figure whose checks are its good range: each text outside it is also a failed check.
  void judgeAndFail(const std::string& figure, std::vector<std::string> outside) {
    // The failures are written before the texts are moved into the verdict.
    for (const std::string& text : outside) fail(figure + ": " + text);
    judge(figure, std::move(outside));
  }

  // Takes the caller's word for the transport: the flag is not measured from the run.
  void printTransport() {
    std::fprintf(out, "media: %s\n",
                 mediaOverDtls ? "over DTLS (the media server double speaks nothing else)" : "over plain UDP");
    std::vector<std::string> outside;
    if (!mediaOverDtls) outside.push_back("plain UDP, where DTLS protects the media");
    judgeAndFail("media transport", std::move(outside));
  }

  void checkRecordFile(const RunInstanceFiles& files, const RunRecordFile& record) {
    if (record.errors.empty()) return;
    std::string text = files.name + " record: " + record.errors.front();
    // Only the first error is quoted and the rest are counted: three errors give the first one and
    // "(and 2 more malformed lines)".
    if (record.errors.size() > 1) text += " (and " + std::to_string(record.errors.size() - 1) + " more malformed lines)";
    fail(text);
  }

  // Each figure is printed for both directions before its explanatory note, so the notes appear
  // once.
  void printVideo() {
    printFrames(user, userRecord, peer, peerRecord);
    printFrames(peer, peerRecord, user, userRecord);
    std::fprintf(out,
                 "  The counter is the frame number drawn at capture, read back from the picture: rising, the\n"
                 "  pictures come in the order they were taken. A picture is read only where each block of the\n"
                 "  counter is clearly black or white (one that is not, a codec's blend, is unread), but the codec's\n"
                 "  loss can still make it read another frame's bit: one that reads a counter never sent, or one out\n"
                 "  of order between two neighbours in order, is counted as misread and left out of the order, the\n"
                 "  times and the floor.\n"
                 "  The floor is %zu pictures read right each way, and at most %zu may be misread: a frame decoded on\n"
                 "  a lost reference explains one or two, rarely; more is a fault.\n",
                 kShownFramesFloor, kMisreadBound);
    consultation::printMissingPicturesNote(out, keyFrameInterval);
    printFirstPicture(way(user, peer), userRecord, peerRecord);
    printFirstPicture(way(peer, user), peerRecord, userRecord);
    consultation::printFirstPictureNote(out, "when both sides hand frames over (each does from its media join on)",
                                        firstPictureRange);
    printCaptureToPicture(way(user, peer), userRecord, peerRecord);
    printCaptureToPicture(way(peer, user), peerRecord, userRecord);
    consultation::printCaptureToPictureNote(out, captureToPicture);
  }

  // When both sides hand frames over: the later of their first hand-overs; none before both did.
  std::optional<int64_t> joinUs() const {
    if (userRecord.framesSent.empty() || peerRecord.framesSent.empty()) return std::nullopt;
    // If one side starts at 1.0 s and the other at 1.4 s, the join is 1.4 s. The front entry
    // serves as a side's earliest hand-over, which relies on frames being recorded in the order of
    // time.
    return std::max(userRecord.framesSent.front().timeUs, peerRecord.framesSent.front().timeUs);
  }

  // The index among the frames sent of the latest hand-over of the picture's counter before it; none when none.
  static std::optional<size_t> sentIndexOf(const RunRecordFile& sent, const RunRecordFile::ShownFrame& picture) {
    std::optional<size_t> found;
    // Counters repeat after 65536 frames, so the search keeps the last match rather than the
    // first. It stops at the first frame sent later than the picture, which again relies on the
    // records being in time order.
    for (size_t index = 0; index < sent.framesSent.size() && sent.framesSent[index].timeUs <= picture.timeUs; ++index)
      if (sent.framesSent[index].counter == picture.counter) found = index;
    return found;
  }

  // Both times are counted from the join, in milliseconds. With the join at 5,000,000 us, a
  // picture shown at 5,180,000 us and handed over at 4,990,000 us gives 180 and -10: a side that
  // started early has a negative hand-over time. None comes back when no picture was read right,
  // when one side sent nothing, or when the picture precedes each hand-over of its counter.
  std::optional<consultation::FirstPicture> firstPicture(const RunRecordFile& sent, const RunRecordFile& shown) const {
    const std::vector<RunRecordFile::ShownFrame> readRight = picturesReadRight(sent, shown);
    const std::optional<int64_t> join = joinUs();
    if (readRight.empty() || !join) return std::nullopt;
    const std::optional<size_t> index = sentIndexOf(sent, readRight.front());
    if (!index) return std::nullopt;
    return consultation::FirstPicture{readRight.front().counter,
                                      static_cast<double>(readRight.front().timeUs - *join) / 1000.0,
                                      static_cast<double>(sent.framesSent[*index].timeUs - *join) / 1000.0, *index};
  }

  void printFirstPicture(const std::string& direction, const RunRecordFile& sent, const RunRecordFile& shown) {
    consultation::printFirstPicture(out, direction, firstPicture(sent, shown));
  }

  // Judges the delay of each picture together with that of the first one, under a single figure.
  // On a busy machine the late times still fail, but with a note that the machine may be the
  // cause.
  void printCaptureToPicture(const std::string& direction, const RunRecordFile& sent, const RunRecordFile& shown) {
    const std::string label = "capture to picture, " + direction;
    const std::vector<Latency> matched = latencies(sent, shown);
    std::vector<double> times;
    std::optional<double> worstAfterFirstSecond;
    for (const Latency& latency : matched) {
      times.push_back(latency.ms);
      // The second is counted from the first matched picture, not from the join. When no picture
      // comes that late, the value stays empty, which tells "nothing to judge" apart from a worst
      // time of 0 ms.
      if (latency.shownUs - matched.front().shownUs >= kFirstSecondUs)
        worstAfterFirstSecond = std::max(worstAfterFirstSecond.value_or(0), latency.ms);
    }
    consultation::printCaptureToPicture(out, label, times, worstAfterFirstSecond);
    // Without this exit a direction with no matched picture would have no times to find fault
    // with.
    if (times.empty()) {
      judgeAndFail(label, {"no picture matched a frame sent"});
      return;
    }
    // The first picture's delay from the join is one more time a starved machine stretches.
    std::vector<std::string> late = consultation::firstPictureOutside(firstPicture(sent, shown), firstPictureRange);
    for (std::string& text : consultation::timesOutside(times, worstAfterFirstSecond, captureToPicture))
      late.push_back(std::move(text));
    // A starved machine shows pictures late whatever the program does: the figure cannot tell the two apart.
    const std::string note = late.empty() || !machine.busy() ? "" : machine.starvedNote();
    for (const std::string& text : late) fail(label + ": " + text + (note.empty() ? "" : " (" + note + ")"));
    judge(label, std::move(late));
    // Has to follow judge() directly, as the note goes to the verdict added last.
    verdicts.noteLast(note);
  }

  static std::string way(const RunInstanceFiles& from, const RunInstanceFiles& to) {
    return from.name + " to " + to.name;
  }

  // Judges one direction's pictures: how many were read right, whether they rise, how many are
  // missing between the first and the last, and how long each took. The sender's record tells what
  // could be shown, the receiver's what was.
  void printFrames(const RunInstanceFiles& sender, const RunRecordFile& sent, const RunInstanceFiles& receiver,
                   const RunRecordFile& shown) {
    const std::string direction = way(sender, receiver);
    const std::vector<RunRecordFile::ShownFrame> readRight = picturesReadRight(sent, shown);
    // Counts both kinds that picturesReadRight() leaves out, counters never sent and those out of
    // order; pictures whose counter could not be read are in another list and not in this number.
    const size_t misread = shown.framesShown.size() - readRight.size();
    const std::optional<std::string> fall = counterFall(readRight);
    // The frames handed over from the first picture's to the last one's, each with whether it was shown, and the
    // pictures shown meanwhile where the sender's are, in order, each with whether its counter could not be read.
    std::vector<bool> pictured;
    std::vector<bool> unreadShown;
    if (!readRight.empty()) {
      unreadShown = unreadInOrder(readRight, shown);
      // The span runs between pictures really shown, so frames sent before the first one or after
      // the last one do not count as missing.
      const std::optional<size_t> first = sentIndexOf(sent, readRight.front());
      const std::optional<size_t> last = sentIndexOf(sent, readRight.back());
      // A last picture that maps to an earlier frame than the first would make the size below
      // wrap; the span then stays empty.
      if (first && last && *last >= *first) {
        // One entry per frame in the span: with the first at index 4 and the last at 9 there are
        // six, and a picture of frame 6 marks entry 2.
        pictured.assign(*last - *first + 1, false);
        for (const RunRecordFile::ShownFrame& picture : readRight) {
          const std::optional<size_t> index = sentIndexOf(sent, picture);
          if (index && *index >= *first && *index <= *last) pictured[*index - *first] = true;
        }
      }
    }
    const auto unread = static_cast<size_t>(std::count(unreadShown.begin(), unreadShown.end(), true));
    const size_t shownInSpan = static_cast<size_t>(std::count(pictured.begin(), pictured.end(), true));
    // The texts built inside the call are temporaries that live until it returns, so their c_str()
    // pointers are valid while it prints.
    std::fprintf(out,
                 "video, %s: %zu frames handed to the client, %zu pictures shown%s%s, counters %s; %zu of the %zu "
                 "frames handed over from the first picture's to the last one's shown\n",
                 direction.c_str(), sent.framesSent.size(), shown.framesShown.size(),
                 misread == 0 ? "" : (" (" + std::to_string(misread) + " misread)").c_str(),
                 unread == 0 ? "" : (" and " + std::to_string(unread) + " unread between them").c_str(),
                 fall ? ("not rising: " + *fall).c_str() : "rising", shownInSpan, pictured.size());
    std::vector<std::string> outside;
    // Frames a busy machine's capture or display dropped are that machine's.
    if (std::optional<std::string> refused = consultation::keyFrameIntervalRefused(keyFrameInterval)) {
      outside.push_back(std::move(*refused));
    } else if (!machine.busy()) {
      if (std::optional<std::string> missing =
              consultation::missingPictures(pictured, misread, unreadShown, keyFrameInterval))
        outside.push_back(std::move(*missing));
    }
    // This floor, the order and the misread bound are held on a busy machine too.
    if (readRight.size() < kShownFramesFloor) {
      outside.push_back(std::to_string(readRight.size()) + " pictures read right, fewer than the floor of " +
                        std::to_string(kShownFramesFloor));
    }
    // Pictures shown out of their order, or a picture that never changes.
    if (fall) outside.push_back(*fall);
    if (misread > kMisreadBound)
      outside.push_back(std::to_string(misread) + " misread, more than " + std::to_string(kMisreadBound));
    // The delays are taken from the pictures read right, as a misread counter would be matched
    // with some other frame's time.
    for (std::string& fault : consultation::pictureDelayFaults(delays(sent, readRight), captureToPicture)) outside.push_back(fault);
    judgeAndFail("pictures, " + direction, std::move(outside));
  }

  // The pictures shown between the first and the last read right, at the positions where those were, in the order
  // shown: each with whether its counter could not be read. Those at other positions are another sender's.
  static std::vector<bool> unreadInOrder(const std::vector<RunRecordFile::ShownFrame>& readRight,
                                         const RunRecordFile& shown) {
    // The list must not be empty, which printFrames() checks before calling.
    const int64_t fromUs = readRight.front().timeUs;
    const int64_t toUs = readRight.back().timeUs;
    std::set<int32_t> positions;
    for (const RunRecordFile::ShownFrame& picture : readRight) positions.insert(picture.position);
    std::vector<std::pair<int64_t, bool>> pictures;
    for (const RunRecordFile::ShownFrame& picture : shown.framesShown) {
      // The first and last pictures themselves belong to the span, so the bounds are included
      // here. All pictures shown go in, misread ones as well, since their counter was readable
      // even if wrong.
      if (positions.contains(picture.position) && picture.timeUs >= fromUs && picture.timeUs <= toUs)
        pictures.emplace_back(picture.timeUs, false);
    }
    for (const RunRecordFile::UnreadPicture& picture : shown.picturesUnread) {
      // The bounds are left out here, so an unread picture at the very time of the first or last
      // one is not placed between them.
      if (positions.contains(picture.position) && picture.timeUs > fromUs && picture.timeUs < toUs)
        pictures.emplace_back(picture.timeUs, true);
    }
    // The two lists are merged by time. Being stable, the sort puts a read picture before an
    // unread one of the same time.
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const auto& one, const auto& other) { return one.first < other.first; });
    std::vector<bool> unread;
    for (const auto& [timeUs, isUnread] : pictures) unread.push_back(isUnread);
    return unread;
  }

  static constexpr const char* kFrozen = "every picture shows the same counter";

  // Why the shown counters do not rise, position by position; none when they do.
  static std::optional<std::string> counterFall(const std::vector<RunRecordFile::ShownFrame>& framesShown) {
    std::map<int32_t, uint16_t> last;
    bool rose = false;
    // Each picture is compared with the one before it at the same position, and the first fall
    // ends the search. A repeated counter is no fall, but at least one change has to be seen
    // somewhere.
    for (const RunRecordFile::ShownFrame& frame : framesShown) {
      const auto previous = last.find(frame.position);
      if (previous != last.end()) {
        if (counterFell(previous->second, frame.counter)) {
          return "the shown counter fell from " + std::to_string(previous->second) + " to " +
                 std::to_string(frame.counter) + " at position " + std::to_string(frame.position);
        }
        rose = rose || frame.counter != previous->second;
      }
      last[frame.position] = frame.counter;
    }
    // A single picture cannot show a change, so it is not called frozen.
    if (framesShown.size() > 1 && !rose) return std::string(kFrozen);
    return std::nullopt;
  }

  static constexpr int64_t kFirstSecondUs = 1'000'000;

  // Keeps the time shown beside the delay, so that printCaptureToPicture() can tell which pictures
  // came after the first second.
  struct Latency {
    int64_t shownUs;
    double ms;
  };

  // For each picture, in order, the time since the latest frame sent with its counter before it.
  static std::vector<consultation::PictureDelay> delays(const RunRecordFile& sent,
                                                        const std::vector<RunRecordFile::ShownFrame>& pictures) {
    std::map<uint16_t, std::vector<int64_t>> sendTimes;
    for (const RunRecordFile::SentFrame& frame : sent.framesSent) sendTimes[frame.counter].push_back(frame.timeUs);
    // The binary search below needs each counter's times in rising order.
    for (auto& [counter, times] : sendTimes) std::sort(times.begin(), times.end());
    std::vector<consultation::PictureDelay> result;
    for (const RunRecordFile::ShownFrame& frame : pictures) {
      // A counter that was never sent gets an empty list here, and so a result without a time.
      const std::vector<int64_t>& times = sendTimes[frame.counter];
      // Finds the first hand-over later than the picture; the one before it is the match. With
      // hand-overs at 400,000 and 900,000 us and a picture at 500,000 us, that is 400,000 and the
      // delay is 100 ms. If the first hand-over is already later, the delay stays empty.
      const auto after = std::upper_bound(times.begin(), times.end(), frame.timeUs);
      std::optional<double> ms;
      if (after != times.begin()) ms = static_cast<double>(frame.timeUs - *std::prev(after)) / 1000.0;
      result.push_back({frame.counter, ms});
    }
    return result;
  }

  // The pictures read right that came after their frame's hand-over, and their time from it.
  static std::vector<Latency> latencies(const RunRecordFile& sent, const RunRecordFile& shown) {
    const std::vector<RunRecordFile::ShownFrame> readRight = picturesReadRight(sent, shown);
    const std::vector<consultation::PictureDelay> delayed = delays(sent, readRight);
    std::vector<Latency> result;
    // delays() gives one entry per picture in the same order, so one index serves both lists.
    // Pictures without a delay are dropped.
    for (size_t index = 0; index < readRight.size(); ++index)
      if (delayed[index].ms) result.push_back({readRight[index].timeUs, *delayed[index].ms});
    return result;
  }

  // The receiving instance is the second argument, as its WAV holds what it heard from the first.
  void printAudio() {
    printPlayed(peer, user);
    printPlayed(user, peer);
    std::fprintf(out,
                 "  The share is the part of the played sound's power at a tone: each side must hear the other's\n"
                 "  (at least %.2f) and not its own (at most %.2f), as the media server relays each side's sound\n"
                 "  to the other only.\n",
                 kOtherToneShareFloor, kOwnToneShareCeiling);
  }

  // What the receiving side played of the sending side's sound.
  void printPlayed(const RunInstanceFiles& sender, const RunInstanceFiles& files) {
    const std::string direction = way(sender, files);
    std::string reason;
    const std::optional<PlayedAudio> played = readPlayedWav(files.playedWav, reason);
    if (!played) {
      std::fprintf(out, "audio, %s: none played (%s)\n", direction.c_str(), reason.c_str());
      // A missing or refused file is both a failure and a verdict, so the audio figure never just
      // disappears from the summary.
      fail(files.name + " played audio: " + reason);
      judge("audio shares, " + direction, {"none played"});
      return;
    }
    // At 48,000 Hz a block is 960 samples. The lower bound of 1 keeps a rate under 50 Hz from
    // giving an empty block.
    const size_t block = static_cast<size_t>(std::max(played->rate / kToneBlocksPerSecond, 1));
    // Both tones are measured on the same samples and blocks, so the two shares can be set side by
    // side.
    const double other = consultation::toneShare(played->samples, files.otherToneHz, played->rate, block);
    const double own = consultation::toneShare(played->samples, files.ownToneHz, played->rate, block);
    std::fprintf(out, "audio, %s: %.2f s played by %s, %s's %.0f Hz share %.2f, its own %.0f Hz share %.2f\n",
                 direction.c_str(), static_cast<double>(played->samples.size()) / played->rate, files.name.c_str(),
                 sender.name.c_str(), files.otherToneHz, other, files.ownToneHz, own);
    std::vector<std::string> outside;
    char share[120];
    // The limits themselves pass: a share of exactly 0.50 for the other side is enough, and 0.10
    // of its own is still allowed.
    if (other < kOtherToneShareFloor) {
      std::snprintf(share, sizeof share, "%s's share %.2f, under %.2f", sender.name.c_str(), other,
                    kOtherToneShareFloor);
      outside.push_back(share);
    }
    if (own > kOwnToneShareCeiling) {
      std::snprintf(share, sizeof share, "%s's own share %.2f, above %.2f", files.name.c_str(), own,
                    kOwnToneShareCeiling);
      outside.push_back(share);
    }
    // Not judgeAndFail(): the verdict lists each share that is out of range, while the failure
    // below puts both numbers in one text. The list is copied in, because it is tested again on
    // the next line.
    judge("audio shares, " + direction, outside);
    if (!outside.empty()) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "%s played audio: the other side's %.0f Hz holds %.2f of the power and its own %.0f Hz %.2f, "
                    "not dominated by the other side's tone",
                    files.name.c_str(), files.otherToneHz, other, files.ownToneHz, own);
      fail(text);
    }
  }

  void printPhotos() {
    const size_t sent = userRecord.photosSent.size() + peerRecord.photosSent.size();
    // Remembers where this section's failures begin, so that judgeSince() can build the verdict
    // from those added after it.
    const size_t failedBefore = failures.size();
    if (sent == 0) {
      std::fprintf(out, "photo: none sent\n");
      // A run without a photo fails, as there would be nothing to show that photos arrive; one
      // sent by either side is enough.
      fail("photo: none sent");
    }
    printPhotos(user, userRecord, peer, peerRecord);
    printPhotos(peer, peerRecord, user, userRecord);
    judgeSince("photo", failedBefore);
    if (sent > 0) std::fprintf(out, "  A photo counts when the receiving side filed the same bytes (MD5) for its gallery.\n");
  }

  void printPhotos(const RunInstanceFiles& sender, const RunRecordFile& sent, const RunInstanceFiles& receiver,
                   const RunRecordFile& received) {
    for (const RunRecordFile::Photo& photo : sent.photosSent) {
      const bool arrived = std::any_of(
          received.photosReceived.begin(), received.photosReceived.end(),
          [&](const RunRecordFile::Photo& other) { return other.md5 == photo.md5 && other.size == photo.size; });
      std::fprintf(out, "photo, %s: %llu bytes, MD5 %s sent; %s\n", way(sender, receiver).c_str(),
                   static_cast<unsigned long long>(photo.size), photo.md5.c_str(),
                   arrived ? "received with the same MD5" : "not received with that MD5");
      if (!arrived) {
        fail("photo: " + sender.name + " sent " + std::to_string(photo.size) + " bytes with MD5 " + photo.md5 +
             ", which " + receiver.name + " did not receive");
      }
    }
    // Lists what arrived whether or not it was matched, so a photo with changed bytes can be seen
    // beside the one that was sent.
    for (const RunRecordFile::Photo& photo : received.photosReceived) {
      std::fprintf(out, "photo received by %s: %llu bytes, MD5 %s\n", receiver.name.c_str(),
                   static_cast<unsigned long long>(photo.size), photo.md5.c_str());
    }
  }

  void printUploads() {
    const size_t failedBefore = failures.size();
    // One e-mailed batch from either side is enough; a side that neither uploaded nor e-mailed is
    // passed over below.
    if (userRecord.batchesEmailed.empty() && peerRecord.batchesEmailed.empty()) {
      std::fprintf(out, "uploads: no batch e-mailed\n");
      fail("uploads: no batch e-mailed");
    }
    printUploads(user, userRecord);
    printUploads(peer, peerRecord);
    std::fprintf(out,
                 "  A file counts once the service confirmed holding the same bytes (its MD5); a batch is e-mailed\n"
                 "  after its last file, and each of its files must be recorded before that.\n");
    judgeSince("uploads", failedBefore);
  }

  // The figure's verdict: the checks that failed since the count given, by the text after "<figure>: ".
  void judgeSince(const std::string& figure, size_t failedBefore) {
    std::vector<std::string> outside;
    for (size_t index = failedBefore; index < failures.size(); ++index) {
      const std::string& text = failures[index];
      // Failures carry the figure's name in front, which the verdict already shows: "photo: none
      // sent" becomes "none sent" under "photo". A text without that prefix is kept whole, so the
      // texts passed to fail() in these sections should begin with it.
      outside.push_back(text.starts_with(figure + ": ") ? text.substr(figure.size() + 2) : text);
    }
    judge(figure, std::move(outside));
  }

  void printUploads(const RunInstanceFiles& files, const RunRecordFile& record) {
    if (record.uploads.empty() && record.batchesEmailed.empty()) return;
    uint64_t bytes = 0;
    for (const RunRecordFile::Upload& upload : record.uploads) bytes += upload.size;
    std::fprintf(out, "uploads by %s: %zu %s, %llu bytes\n", files.name.c_str(), record.uploads.size(),
                 record.uploads.size() == 1 ? "file" : "files", static_cast<unsigned long long>(bytes));
    for (const RunRecordFile::Upload& upload : record.uploads) {
      std::fprintf(out, "  batch %s: %s, %llu bytes, MD5 %s\n", upload.batch.c_str(), upload.file.c_str(),
                   static_cast<unsigned long long>(upload.size), upload.md5.c_str());
      const bool emailedAfter = std::any_of(record.batchesEmailed.begin(), record.batchesEmailed.end(),
                                            [&](const RunRecordFile::EmailedBatch& emailed) {
                                              return emailed.batch == upload.batch && emailed.line > upload.line;
                                            });
      if (!emailedAfter) {
        fail("uploads: " + files.name + " uploaded " + upload.file + " of batch " + upload.batch +
             " without the batch's e-mail after it");
      }
    }
    for (const RunRecordFile::EmailedBatch& emailed : record.batchesEmailed) {
      std::fprintf(out, "  email_batch %s\n", emailed.batch.c_str());
      // The reverse check catches an e-mail for a batch with no file before it, which the loop
      // over uploads would not notice.
      const bool uploadedBefore = std::any_of(record.uploads.begin(), record.uploads.end(),
                                              [&](const RunRecordFile::Upload& upload) {
                                                return upload.batch == emailed.batch && upload.line < emailed.line;
                                              });
      if (!uploadedBefore) {
        fail("uploads: " + files.name + " e-mailed batch " + emailed.batch + " with no file uploaded before it");
      }
    }
  }

  // References to the caller's objects, which have to outlive this one.
  const RunInstanceFiles& user;
  const RunInstanceFiles& peer;
  const bool mediaOverDtls;
  const CaptureToPictureRange captureToPicture;
  const consultation::FirstPictureRange firstPictureRange;
  const uint32_t keyFrameInterval;
  // Its busy() decides whether missing pictures are judged at all and whether late ones get a
  // note.
  const MachineReading machine;
  std::FILE* out;
  // Parsed once and never changed, so the pointers and indices into the lists stay valid
  // throughout run().
  const RunRecordFile userRecord;
  const RunRecordFile peerRecord;
  // The failed checks in the order found, returned by run(); empty when each check passed.
  std::vector<std::string> failures;
  consultation::FigureVerdicts verdicts;
};

}  // namespace

// The object lives only for this one expression, so its references to the arguments cannot dangle,
// and the returned list is a copy of its failures.
std::vector<std::string> summariseRun(const RunInstanceFiles& user, const RunInstanceFiles& peer, bool mediaOverDtls,
                                      const VideoPipeline& pipeline, const MachineReading& machine, std::FILE* out) {
  return Summary(user, peer, mediaOverDtls, pipeline, machine, out).run();
}
