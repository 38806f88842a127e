/*
 * Prints the command line's help as one fixed text with a single value filled in while running:
 * the folder init-tls writes to by default. The text is itself the format string of the print
 * call, so the constant and the argument passed in print_usage() have to be changed together.
 * Nothing is kept between calls.
 */
#include "usage.h"

#include "tls_files.h"

namespace {

// A printf format with exactly one conversion, the %s in the init-tls paragraph. A percent sign
// meant literally has to be written %%, and a further conversion needs a further argument in
// print_usage(), or the call is undefined. The defaults named here are plain text, so a changed
// default has to be changed here too.
const char* const USAGE = R"(Usage:
  boxwright-dataset-server serve --root DIR [options]
  boxwright-dataset-server serve --s3-endpoint URL --s3-bucket NAME [--s3-prefix P] [options]
  boxwright-dataset-server init-tls [--dir DIR] [--host NAME]... [--days N] [--force]

serve: publishes the folder tree DIR, or the objects of an S3 bucket (AWS S3, MinIO, Ceph
RGW; path-style requests) below prefix P. The bucket's keys come from the environment:
AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and, for temporary keys, AWS_SESSION_TOKEN.
Options:
  --s3-endpoint URL    the storage, https://host[:port] (http:// only to a loopback address)
  --s3-bucket NAME     the bucket
  --s3-prefix P        publish the keys below P/ only (default: the whole bucket)
  --s3-region R        the region requests are signed for (default us-east-1)
  --s3-ca-file FILE    certificates to trust for the endpoint beside the system's
  --s3-redirect        answer downloads with a short-lived presigned URL of the storage
                       (it shows clients the access key id and any session token, never
                       the secret key: use short-lived keys)
  --s3-redirect-seconds N
                       how long such a URL is good for (default 300)
  --host ADDR          address to listen on (default 127.0.0.1)
  --index-port N       port of the index server (default 9441)
  --download-port N    port of the download server (default 9442)
  --upload-port N      port of the upload server (default 9443)
                       0 picks a free port; equal ports share one listener
  --cert FILE          server certificate (default: server.pem of the init-tls folder)
  --key FILE           its private key (default: server.key of the init-tls folder)
  --threads N          most request threads per listener, started as needed (default 256)
  --max-upload-mb N    largest accepted upload (default 256)
  --request-timeout S  seconds a request may take to arrive (headers, and a body beyond
                       one second per 256 KB); slower ones are cut off (default 30)
  --max-connections-per-address N
                       open connections from one client address (default 64)
  --digest-cache FILE  where the MD5s of the tree's files are kept across runs, or "none"
                       (default: a file named after the tree in
                       $XDG_CACHE_HOME/boxwright-dataset-server, or ~/.cache/...)
  --verbose            log every request to standard error
  --exit-on-stdin-eof  stop when standard input is closed (for scripts and tests)
  --fault RULE         test clients against failures; see the README

init-tls: creates a local certificate authority and a server certificate signed by it
(for localhost, 127.0.0.1 and ::1 unless --host is given) in DIR (default %s).
Boxwright trusts the server once BOXWRIGHT_CA_FILE points at DIR/ca.pem.
)";

} // namespace

// Neither ends the program nor chooses an exit status; both stay with the caller, as does the
// stream, which is left open.
void print_usage(FILE* out)
{
    // The folder is looked up at each call. Its c_str() stays valid until the print returns, even
    // if the string is a temporary.
    std::fprintf(out, USAGE, default_tls_dir().c_str());
}
