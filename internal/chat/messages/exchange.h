#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "internal/chat/messages/records.h"
#include "internal/chat/messages/service.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Sending and receiving person-to-person messages and files through the 25
// chat servers, as the identity coin's installation, with the secrets of
// the contacts; every message sent or received is kept in the local
// history (conversation 0, server index -1).
//
// Every call first takes the identity coin and fails with 4115 "Failed to
// find ID Coin <why>" without it. The chat servers' failures come back as
// 4167 naming the step. Calls may run at once on request threads; only Poll
// admits one run at a time.
namespace bd::chat::messages {

// The largest file PostFile sends: its encrypted, padded form split into 16
// data parts must fit one request per server.
uint64_t MaxFileSize();

// Encrypts the text with the secret of the accepted contact of serial
// number `to`, sends part i to chat server i and keeps a copy in the
// history once the servers took it. Returns the 25 parts. 4128 for the own
// serial number, 4213 without such a contact (or with an empty secret), the
// contacts' and the encryption's errors unchanged, 4167 "Failed to post
// message: ..." when the servers refuse, 4097 "The message was sent, but
// its copy could not be stored: ..." when the history write fails.
perror::Result<Chunks> Post(const logger::Context& ctx, uint32_t to, const std::string& message);

// The same for the bytes of a file, which must be a regular file of at most
// MaxFileSize() bytes: 4100 "Failed to read file" when it cannot be read,
// 4100 "File is too large to send ..." past the limit. The history keeps
// "<path> (<size> b) ".
perror::Result<Chunks> PostFile(const logger::Context& ctx, uint32_t to, const std::filesystem::path& path);

// The messages waiting for this installation (conversation 0, server index
// 0), and those of which parts are kept (kept_parts.h) that the servers no
// longer name, until they are whole. An empty list without asking while
// another poll runs. 4167 "Failed to get new messages: ...".
perror::Result<std::vector<MessageHeader>> Poll(const logger::Context& ctx);

// Fetches the messages in batches (Batches), rebuilds and decrypts each
// with the secret of its sender's contact, or of the first pending
// invitation whose secret proves it (that invitation then takes the
// sender's serial number, once), and stores them in the history.
//
// The servers drop what they hand out: every part a batch brought is kept
// on disk (kept_parts.h) and joined to the parts kept from earlier fetches
// before the fetch goes on, however few servers answered. A message is
// delivered once it opens. One that does not is delivered with a
// placeholder text only when every server has been heard on it (no later
// fetch can bring more) and 13 of them named its sender, dropped when fewer
// did; until then its parts stay kept and a later fetch completes it (the
// history replaces a placeholder when the text comes).
//
// What came back is answered whatever else fails, and the failures go
// beside it (Fetched::Errors, in the log too): 4167 "Failed to get
// messages: ..." for a batch that failed after one came back (the batches
// after it are not asked for, their messages stay on the servers), 4097
// when the kept parts cannot be read or written or their bounds leave some
// out, 4097 "Failed to store messages" when the history did not keep every
// message (SaveIncomingMessages), and last 4104 "Some messages are not
// whole yet: their parts are kept, and a later fetch completes them", one
// detail per message. Only when the first batch brings no part and fewer
// than 13 servers pass is the answer an error (4167), with no messages.
perror::Result<Fetched> Get(const logger::Context& ctx, std::span<const MessageHeader> headers);

// One file: fetched, joined to its kept parts, rebuilt and decrypted with
// the secret of its sender's accepted contact; nothing stored. 4167 as Get;
// 4104 "The file is not whole yet: its parts are kept, and a later fetch
// completes it" while a server not heard may still complete it; 4100
// "Failed to put file together from <sn>", "File sent from unknown contact
// <sn>", "Failed to decrypt file sent from <sn>"; 4104 "The file was not
// delivered by enough servers" when no server returned a part of it.
perror::Result<Message> GetFile(const logger::Context& ctx, const MessageHeader& header);

}  // namespace bd::chat::messages
