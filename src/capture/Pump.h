// The buffer pump: services every completed capture buffer in ring order, hands
// it straight back to the device, lets the meter measure it and feeds it to the
// encoder while writing is on.
#pragma once

class CaptureView;

void PumpBuffers(CaptureView& view);
