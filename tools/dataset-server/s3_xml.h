#pragma once

#include "object_store.h"

#include <string>

// The XML bodies of S3 answers, read with libxml2.

// Sets libxml2 up; call once on the main thread before answers are read on other threads.
void init_s3_xml();

// Reads a ListObjectsV2 page; false with `error` set when the body is not a complete,
// well-formed ListBucketResult (a page that cannot be read ends the listing).
bool parse_list_page(const std::string& xml, ObjectStore::Page* page, std::string* error);

// The Code of an S3 <Error> body ("NoSuchBucket", "SignatureDoesNotMatch"), or empty. Only
// the code is taken: other members of the body may echo what was signed.
std::string parse_error_code(const std::string& xml);

// Seconds since the epoch of an S3 time ("2013-05-24T00:00:00.000Z", or the HTTP form
// "Fri, 24 May 2013 00:00:00 GMT"); -1 when it is neither.
std::int64_t parse_s3_time(const std::string& text);
