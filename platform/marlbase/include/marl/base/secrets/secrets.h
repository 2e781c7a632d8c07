#pragma once

#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

// The deployment's secrets (key pass phrases, signing keys), kept apart from
// the profile store: a JSON object of texts in one file that only its owner
// may read or write. Every function is thread-safe and never throws.
namespace marl::base::secrets {

// Until set: "secrets.json" in the application's work path.
MARLBASE_EXPORT void SetSecretsFile(const std::string& path);
MARLBASE_EXPORT std::string GetSecretsFile();

// The text under `name`; false (value unchanged) when the file is missing,
// is readable or writable by others than its owner, does not read as a JSON
// object, or lacks a text under that name. The file is checked at every call
// and read again when its identity, size or time stamps changed, or while they
// are too recent to tell a change.
MARLBASE_EXPORT bool GetSecret(const std::string& name, std::string& value);

// Texts the process holds in the clear that no crash dump may carry: every
// text of the secrets file once read, a client key's PEM text and pass
// phrase, credential header values; kept with each line of a text of several
// lines. The sink (one; the crash recorder's) hears every text kept so far
// when it is set and each later one as it is kept.
MARLBASE_EXPORT void AddSensitiveText(std::string_view text);
MARLBASE_EXPORT void SetSensitiveTextSink(void (*sink)(std::string_view text));

}  // namespace marl::base::secrets
