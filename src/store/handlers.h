// The handlers of the routes that replace, extend and read the program: /load, /add, /download.
#pragma once

#include "web/message.h"

namespace store {

// POST /load: the body becomes the program, compiled into a fresh interpreter.
void handleLoad(const web::Request& request, web::Reply& reply);

// POST /add: one clause placed into the program text, which is then compiled again whole.
void handleAddFact(const web::Request& request, web::Reply& reply);

// GET /download: the program text as the attachment "code.pl".
void handleDownload(const web::Request& request, web::Reply& reply);

} // namespace store
