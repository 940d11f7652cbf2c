// The TortoiseGit preferences in the registry: one value read by the registry's rules, the capture
// of the whole catalogue, and one value written or deleted. Only these touch the values.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/platform/registry.h"
#include "core/tortoisegit_settings/catalog.h"

namespace tortoisegit_settings {

using platform::registry::Root;

// The value by its registry type; null when the key or the value is missing.
errors::Result<OptValue> read_value(Root root, const CatalogEntry& entry);
// The raw form of one value read from the store (none: missing) converted by the same rules.
errors::Result<OptValue> convert_raw(const CatalogEntry& entry,
                                     const std::optional<platform::registry::Value>& raw);

// Every catalogue value in catalogue order from one view of the store, validated.
errors::Result<SettingsProfile> capture_profile(Root root);

// Writes the value (creating the key), or deletes it for null (a missing key or value is success).
std::expected<void, std::error_code> write_value(Root root, const CatalogEntry& entry, const OptValue& value);

// "<system text> (os error N)".
std::string write_error_text(const std::error_code& ec);

}  // namespace tortoisegit_settings
