#pragma once

#include "CaptureToPictureRange.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace consultation {

// Where a direction's video starts: its first picture, against the join (the first frame handed over once every
// side does: each hands frames over from its media join on).
struct FirstPicture {
  uint16_t counter;
  // From the join to the picture.
  double msAfterJoin;
  // From the join to the hand-over of the picture's frame: negative for a frame handed over before it.
  double frameMsAfterJoin;
  // The sender's frames handed over before the picture's frame.
  size_t framesBefore;
};

// The first picture is the first key frame the sender makes for the receiver: its first frame, or, when the
// receiver joins later, the one its encoder makes when the media server tells it of the newcomer, three frame
// intervals after the join at most. A key frame lost on the way shows as a first picture a key-frame interval later.
struct FirstPictureRange {
  // The latest hand-over of the first key frame's frame, after the join.
  double frameMs;
  double boundMs;
  std::string reason;
};

FirstPictureRange firstPictureRange(const VideoPipeline& pipeline);

// "first picture, <direction>: 331.2 ms after the join, counter 0, 0 frames handed over before it", or that none
// came.
void printFirstPicture(std::FILE* out, const std::string& direction, const std::optional<FirstPicture>& first);
// How the first picture is measured, from the join described, and its good range.
void printFirstPictureNote(std::FILE* out, const std::string& join, const FirstPictureRange& range);
// What of the first picture lies outside the range: a frame later than the first key frame, or a picture late.
std::vector<std::string> firstPictureOutside(const std::optional<FirstPicture>& first, const FirstPictureRange& range);

// How the frames without their picture are judged, and what a busy machine may drop.
void printMissingPicturesNote(std::FILE* out, uint32_t keyFrameInterval);

// The key-frame interval bounds the frames in a row without a picture; 0, which the codecs read as their own
// default, bounds nothing and is refused: the text saying so, none for an interval that bounds.
std::optional<std::string> keyFrameIntervalRefused(uint32_t keyFrameInterval);

// The frames handed over from the first picture's frame to the last one's, in order, each with whether its picture
// was read right. Each must have its picture, or one of the other pictures may stand for it: one misread (the count
// given) or one shown in that span whose counter could not be read (the span's pictures in the order shown, each
// with whether it was unread). Frames without one are lost. A codec's occasional blend is unread, and so is every
// picture of a spoilt stretch, which lasts to the next key frame: more than kUnreadInARow unread in a row, or more
// than one in kFramesPerUnread of the span's frames (rounded up), fail. So does a run of a key-frame interval's worth
// of frames without their picture, what a lost key frame costs, however many other pictures and however long the
// span. The text when they fail, or the refusal of an interval of 0.
constexpr size_t kUnreadInARow = 3;
constexpr size_t kFramesPerUnread = 20;
std::optional<std::string> missingPictures(const std::vector<bool>& pictured, size_t misread,
                                           const std::vector<bool>& unreadShown, uint32_t keyFrameInterval);

}  // namespace consultation
