// Argon2id password hashes in the standard encoded form
// ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash", as libsodium writes them),
// computed in memory that each thread keeps from one hash to the next.
// Taking 64 MiB from the system and giving it back for every hash keeps the
// kernel zeroing and freeing pages under locks it shares with every other
// thread of the process: a flood of registrations then slowed the page
// reads of everyone else.
#pragma once

#include <QByteArray>

namespace quillora::server {

struct PasswordCost;

// Empty when hashing failed.
QByteArray argon2idHash(const QByteArray& password, const PasswordCost& cost);
// The hash of password equals the encoded one; an encoded hash of another
// form is checked by libsodium.
bool argon2idVerify(const QByteArray& encoded, const QByteArray& password);
// Gives the calling thread's hashing memory back to the system (for when
// no more hashes are waiting).
void releaseHashMemory();

} // namespace quillora::server
