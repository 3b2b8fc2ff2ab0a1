// Opening and closing the capture device with the derived PCM format and a ring
// of ten 0.1-second buffers, and the callback through which the device signals
// each filled buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "state/RecorderState.h"

class CaptureView;

// Sample rate of a rate class: <2 -> 11025, 2 -> 22050, >2 -> 44100.
std::uint32_t SampleRateOf(std::int16_t rateClass);
// Bytes in one 0.1-second buffer of a format.
std::int32_t BufferBytesOf(std::uint32_t sampleRate, std::uint16_t channels);

Flag OpenCapture(std::int16_t channels, std::int16_t rateClass, CaptureView& view);
void CloseCapture(CaptureView& view);
// Before writing stops: the device hands over at once what it holds that is due
// by now (a stream input holds 0.5 s back for the network's jitter, up to 3 s for
// a stream that comes in pieces) and the pump delivers it, up to a second of it,
// so that what came before the stop is in the recording.
void DeliverDueAudio(CaptureView& view);
void CaptureCallback(std::uint32_t hwi, std::uint32_t message, std::uint32_t instance, std::uint32_t param1,
                     std::uint32_t param2);

// Where OpenCapture gets its ten zero-filled buffer blocks; an empty result means
// the memory could not be had. Tests put a failing allocator in place.
using BufferBlockAllocator = std::unique_ptr<std::uint8_t[]> (*)(std::size_t bytes);
BufferBlockAllocator& CaptureBlockAllocator();
