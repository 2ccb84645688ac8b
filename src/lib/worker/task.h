#pragma once

namespace pellar::worker {

// A unit of work: a worker calls Start, then Do, then End, with nothing else between.
class Task {
 public:
  virtual ~Task() = default;
  virtual void Do() = 0;
  virtual void End() = 0;
  virtual void Start() = 0;
};

}  // namespace pellar::worker
