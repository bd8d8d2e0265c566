#pragma once

#include <QString>

// Addresses that reach the browser come from remote settings and templates:
// only an absolute http or https address with a host is ever opened.
namespace web_address {

bool isWebAddress(const QString& text);
// Opens a web address with the desktop's handler; anything else is logged
// and not opened. False when nothing was opened.
bool open(const QString& text);

}  // namespace web_address
