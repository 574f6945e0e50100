// The size of a logged message as the main window shows it: kilobytes or megabytes with two or three
// significant digits, from "0 KB" up to ">1 GB", always with "." as decimal separator.
#pragma once

#include <QString>

#include <cstdint>

QString SizeText(std::int64_t bytes);

// A value rounded to the given number of significant digits, written in fixed notation without trailing
// zeros ("0.5", "488", "1.5", "100").
QString SignificantDigitsText(double value, int digits);
