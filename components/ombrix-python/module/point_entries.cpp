#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/point_timeseries.hpp"

namespace ombrix_module {

// sample_point_timeseries_json(request_json)
PyObject* sample_point_timeseries_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::sample_point_timeseries_json(args.text(0)));
}

// warm_point_timeseries_store_json(request_json): the store is built without the interpreter
// lock, so other Python threads run meanwhile; the lock is back before the store map or any
// Python object is touched.
PyObject* warm_point_timeseries_store_json_body(const CallArguments& args) {
  const std::string request(args.text(0));
  const auto run_unlocked = [](const std::function<void()>& work) {
    PyThreadState* saved = PyEval_SaveThread();
    work();
    PyEval_RestoreThread(saved);
  };
  return to_python_str(ombrix_python::warm_point_timeseries_store_json(request, run_unlocked));
}

// sample_point_timeseries_store_json(request_json)
PyObject* sample_point_timeseries_store_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::sample_point_timeseries_store_json_impl(args.text(0)));
}

}  // namespace ombrix_module
