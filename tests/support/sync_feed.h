// Feeding a sync's response body to its SyncResponse in pieces, as a
// transfer does, for the unit test and the fuzz target of the streaming
// judge.
#ifndef ZARV_TESTS_SUPPORT_SYNC_FEED_H_
#define ZARV_TESTS_SUPPORT_SYNC_FEED_H_

#include <cstddef>
#include <string>
#include <vector>

#include "commands/sync.h"

// Hands over `body` in the pieces that `cuts` (ascending) make of it: no
// more once a piece is refused, then the end.
inline void Feed(SyncResponse& response, const std::string& body, const std::vector<size_t>& cuts) {
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t to : ends) {
    if (!response.Take(body.data() + from, to - from)) break;
    from = to;
  }
  response.End();
}

#endif  // ZARV_TESTS_SUPPORT_SYNC_FEED_H_
