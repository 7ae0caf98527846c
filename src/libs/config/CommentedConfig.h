#pragma once
// config.toml as a document that keeps its comments: what the migration reads,
// changes and writes back (toml11 formats it; key order and layout are not kept).
#include <filesystem>
#include <toml.hpp>

namespace zl::abap::config {

using CommentedDocument = toml::basic_value<toml::preserve_comments>;

// parseConfig with comments kept: the same lock, checks and remembered identity.
CommentedDocument parseConfigWithComments(const std::filesystem::path& configPath);

// The top-level "version", 0 when absent; a value that is not an integer gives
// toml11's type error.
int getConfigVersion(const CommentedDocument& document);

// Every string is written as a one-line literal when that holds it unchanged,
// else as a basic string. Refuses (ConfigException) a string that is not UTF-8,
// naming its key, and a text that does not read back as the document; otherwise
// as writeConfig/replaceConfigFile of ConfigWriter.h.
void writeConfig(const CommentedDocument& document, const std::filesystem::path& configPath);
void replaceConfigFile(const CommentedDocument& document, const std::filesystem::path& configPath);

} // namespace zl::abap::config
