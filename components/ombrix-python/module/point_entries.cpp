#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/point_timeseries.hpp"

namespace ombrix_module {
namespace {

// The store entries hand their work to this; they take the store map's lock only
// before or after it, with the interpreter lock held, so the two locks are always
// taken in that order.
void run_unlocked(const std::function<void()>& work) { without_interpreter_lock(work); }

}  // namespace

// sample_point_timeseries_json(request_json): downloads and samples without the interpreter lock.
PyObject* sample_point_timeseries_json_body(const CallArguments& args) {
  const auto request = args.text(0);
  return to_python_str(without_interpreter_lock([&] { return ombrix_python::sample_point_timeseries_json(request); }));
}

// warm_point_timeseries_store_json(request_json): the store is built without the interpreter
// lock, so other Python threads run meanwhile; the lock is back before the store map or any
// Python object is touched.
PyObject* warm_point_timeseries_store_json_body(const CallArguments& args) {
  const std::string request(args.text(0));
  return to_python_str(ombrix_python::warm_point_timeseries_store_json(request, &run_unlocked));
}

// sample_point_timeseries_store_json(request_json): the store is looked up with the lock, sampled
// without it.
PyObject* sample_point_timeseries_store_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::sample_point_timeseries_store_json_impl(args.text(0), &run_unlocked));
}

}  // namespace ombrix_module
