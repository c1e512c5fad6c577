// The handlers of the routes that replace, extend and read the program: /load, /add, /download.
#pragma once

#include "store/work_limits.h"
#include "web/message.h"

namespace store {

// POST /load: the body becomes the program, compiled into a fresh interpreter within the time
// limit.
void handleLoad(const web::Request& request, web::Reply& reply, const WorkLimits& limits);

// POST /add: one clause placed into the program text, which is then compiled again whole within
// the time limit.
void handleAddFact(const web::Request& request, web::Reply& reply, const WorkLimits& limits);

// GET /download: the program text as the attachment "code.pl".
void handleDownload(const web::Request& request, web::Reply& reply);

} // namespace store
