#pragma once

#include <string_view>

namespace scpi {

// A line that reads as HTTP: a request line ("POST / HTTP/1.1") or one of the header lines every
// browser request carries ("Host:", "Content-Type:", "Origin:"). A web page the user opens can
// make the browser send such a request to the raw SCPI port (a form posted as text/plain is
// a simple request, let through without asking the port); its header lines fail as SCPI but its
// body lines would run. No SCPI program message has either form.
bool looksLikeHttp(std::string_view line);

}  // namespace scpi
