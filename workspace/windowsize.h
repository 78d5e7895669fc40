// Window sizes written in the configuration as "WxH".
#pragma once

#include <QString>

// "WxH" as two integers, or "N" for N x N; false unless both are positive.
bool parseWindowSize(const QString& s, int& w, int& h);
