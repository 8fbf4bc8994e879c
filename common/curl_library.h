#pragma once
// libcurl with its TLS, Kerberos, LDAP and RTMP chain (several MB resident) is
// opened on the first transfer instead of at start: a start without a sync
// target or a due update check never needs it. The one place that opens it.
#include <curl/curl.h>

#include "common/coded_error.h"
#include "common/result.h"

namespace korvane::curl {

// The functions the update transport and the WebDAV back end call.
struct Api {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

// The library, opened and globally initialised once per process and kept
// until exit; "core.unsupported" when it is missing or lacks a function (the
// answer of the first attempt stands).
Expected<const Api*, CodedError> api();

}  // namespace korvane::curl
