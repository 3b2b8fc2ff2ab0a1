// The loudness plot as a PNG picture, drawn with Qt Gui's QPainter on a QImage.
#pragma once

#include <string>

#include "loudness/Plot.h"

// Writes the picture; an empty text when done, else what went wrong.
std::string WritePlotPng(const loudness::Plot& plot, const std::string& path);
