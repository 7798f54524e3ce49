#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scripted_server.hpp"

namespace support {

// Which requests a fault answers in place of the server beneath it.
struct Target {
  uint8_t type = 0;
  int nth = 0;                               // only the nth request of the type, from 1; 0: every one
  std::function<bool(const Request&)> also;  // a further condition, when set
};

// A reply made from the request it answers.
using Answer = std::function<Reply(const Request&)>;

// One broken answer: the requests it is given to, and what they get instead.
struct Fault {
  Target target;
  Answer answer;
};
using Faults = std::vector<Fault>;

// Answers as base does, except that a request a fault's target matches gets that fault's answer (the
// first such fault's, in the order given). Requests are counted by type for the targets' nth.
ScriptedServer::Handler withFaults(ScriptedServer::Handler base, Faults faults);

namespace fault {

// Targets.
Target every(uint8_t type);
Target nth(uint8_t type, int n);
Target when(uint8_t type, std::function<bool(const Request&)> condition);
Target readAt(uint64_t offset);                                  // the Treads at this offset
Target walkOf(std::vector<std::string> names);                   // the Twalks of exactly these names
Target walkOf(std::vector<std::string> names, uint32_t newfid);  // ... to this new fid

// Answers that refuse or break the exchange.
Answer rerror(std::string text);
Answer wrongType(uint8_t type);  // a message of another type, its fields zero: an Rclunk to a Topen
Answer hangUp();                 // close the connection without a word
Answer resetAfter(Answer a);     // send a's reply, then reset the connection at the next request
Answer refusingInput(Answer a);  // send a's reply, after which the client's writes fail
Answer raw(std::vector<uint8_t> bytes, bool close = false);  // bytes that need not be a message
Answer readPastCount();  // an Rread one byte longer than the Tread asked for

// Answers that are well formed, for the requests a fault scripts.
Answer version(uint32_t msize = 131072, std::string version = "9P2000");
Answer walkQids(std::size_t n);  // an Rwalk of n qids: a short walk when fewer than the names
Answer read(std::string data);
Answer write(uint32_t count);  // an Rwrite acknowledging count bytes
Answer writePastCount();       // an Rwrite acknowledging one byte more than the Twrite carried
Answer stat(ninep::DirEntry d);
Answer statRecord(std::string record);  // an Rstat carrying these bytes as its record, count right

}  // namespace fault

}  // namespace support
