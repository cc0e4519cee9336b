/* The builder library (libKVQw.so): builds protected documents and deciphers
 * key texts and server answers. Loaded at run time by the writer.
 *
 * Texts are single-byte UTF-8, NUL-terminated. The parameter blocks are the
 * fixed-offset blocks BuildParams (1464 bytes), PrintWatermarkParams (808
 * bytes) and KeyBuffer (513 bytes); see docs/document-format.md.
 */
#ifndef KVQW_H
#define KVQW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Argument 6 of BuildKVQ: where the builder reports its progress and its
 * errors. Both callbacks are called on the thread that runs BuildKVQ; either
 * may be null. Pass a null handle for none: errors then go to standard error. */
typedef struct KvqProgressSink {
    void *context;
    /* 0 to 100 while the document is written. */
    void (*progress)(void *context, int32_t percent);
    /* One failure in plain words ("Can't read the splash image ..."). */
    void (*error)(void *context, const char *message);
} KvqProgressSink;

/* Builds the protected document `output` from `source`.
 *   publisherNumber, publisherName: from the account's publisher identity;
 *   buildFlags: 8 characters "0"/"1" and a NUL;
 *   progressBar: a KvqProgressSink*, or null;
 *   unauthorisedMessage, splashImage: the texts at BuildParams offsets 128, 384;
 *   buildParams: BuildParams, whose offset 1436 holds the 32-bit address of the
 *                PrintWatermarkParams (0 for none);
 *   keyBuffer: KeyBuffer: bytes 0-15 the key to build with (all zero: a new
 *              random key); offset 256 the hash to keep when byte 512 is 1.
 *              On success offset 0 receives the Base64 text of the document
 *              key, offset 256 the hash text (lowercase hexadecimal SHA-256 of
 *              the source unless a hash was given);
 *   printNotWindowsOnly: 1 unless printing is restricted to Windows;
 *   rightsSummary: the plain-text header (rights summary).
 * The document is built in a file without a name in the output's folder and
 * takes the output's name only when complete; an existing document of that
 * name stays as it was until then, and a build that fails or is killed leaves
 * nothing behind.
 *
 * `output` may instead name a file the caller holds open, as
 * "/proc/self/fd/N" (N the caller's descriptor, open for writing): the builder
 * then writes the document into that very file (emptied first) and names
 * nothing; the caller can register and number the document and give it its
 * name afterwards (and flushes it to disk first when it replaces a file).
 *
 * Returns non-zero when the document was written. */
uint8_t BuildKVQ(const char *source, const char *output, int32_t publisherNumber, const char *publisherName,
                 const char *buildFlags, void *progressBar, const char *unauthorisedMessage,
                 const char *splashImage, void *buildParams, void *keyBuffer, uint8_t printNotWindowsOnly,
                 const char *rightsSummary);

/* The entry point `_DECRY`:
 *   mode 1: `input` is a key text (Base64 of exactly 16 bytes); the 16 key
 *           bytes go to the start of `output` (at most 500 bytes are written);
 *   mode 2: `input` is an enciphered server answer (Base64 of a 12-byte nonce,
 *           the AES-256-GCM ciphertext and its 16-byte tag, under the account's
 *           response key); its plain text goes to `output`, NUL-terminated (at
 *           most 2500 bytes, terminator included).
 * Returns non-zero on success. Declared under a C-safe name; the exported
 * symbol is "_DECRY". */
uint8_t KvqDecry(const char *input, int32_t length, void *output, int32_t mode) __asm__("_DECRY");

typedef uint8_t (*BuildKVQ_t)(const char *, const char *, int32_t, const char *, const char *, void *,
                              const char *, const char *, void *, void *, uint8_t, const char *);
typedef uint8_t (*DECRY_t)(const char *, int32_t, void *, int32_t);

#define KVQW_DECRY_KEY_TEXT 1
#define KVQW_DECRY_SERVER_ANSWER 2
#define KVQW_DECRY_MODE1_LIMIT 500
#define KVQW_DECRY_MODE2_LIMIT 2500

#ifdef __cplusplus
}
#endif

#endif
