#pragma once

#include <span>
#include <string_view>

// The command handlers. Each connects on its own, does its one job and returns on success; every
// failure ends the run through fatalf.
namespace commands {

void cmdRead(std::string_view path);
void cmdWrite(std::string_view path);
void cmdRdwr(std::string_view path);
void cmdStat(std::string_view path);
void cmdCreate(std::string_view path);
void cmdMkdir(std::string_view path);
void cmdRemove(std::string_view path);
// Takes every word after the command word and parses its own options from them.
void cmdLs(std::span<const std::string_view> words);

}  // namespace commands
