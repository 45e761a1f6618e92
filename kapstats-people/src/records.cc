/*
 * Maps a record list to its key.
 */
#include "kapstats_people/records.h"

namespace kapstats_people {

const char* record_list_key(RecordList list) {
  switch (list) {
    case RecordList::Users:
      return "users";
    case RecordList::Resellers:
      return "resellers";
    case RecordList::User:
      return "user";
  }
  // Reached only when the value matches no case.
  return "";
}

}  // namespace kapstats_people
