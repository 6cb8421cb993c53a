// The extension module `ombrix`: registers the functions of the table whose
// work exists, in table order, each behind the call boundary.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/function_table.hpp"

namespace ombrix_module {
namespace {

// The implemented functions. Adding a function: write its body, list it here.
constexpr std::array kImplementations = {
    Implementation{"workspace_name", &workspace_name_body, nullptr},
    Implementation{"list_models_json", &list_models_json_body, nullptr},
    Implementation{"resolve_urls_json", nullptr, &resolve_urls_json_body},
    Implementation{"latest_run_json", nullptr, &latest_run_json_body},
    Implementation{"available_forecast_hours_json", nullptr, &available_forecast_hours_json_body},
    Implementation{"probe_sources_json", nullptr, &probe_sources_json_body},
    Implementation{"describe_projected_projection_json", nullptr, &describe_projected_projection_json_body},
    Implementation{"describe_projected_projection", nullptr, &describe_projected_projection_body},
    Implementation{"describe_projected_geometry_json", nullptr, &describe_projected_geometry_json_body},
    Implementation{"describe_projected_geometry", nullptr, &describe_projected_geometry_body},
    Implementation{"build_projected_basemap_overlays_json", nullptr, &build_projected_basemap_overlays_json_body},
    Implementation{"build_projected_basemap_overlays", nullptr, &build_projected_basemap_overlays_body},
    Implementation{"normalize_cross_section_request_json", nullptr, &normalize_cross_section_request_json_body},
    Implementation{"normalize_cross_section_request", nullptr, &normalize_cross_section_request_body},
    Implementation{"render_projected_map", nullptr, &render_projected_map_body},
    Implementation{"render_projected_map_json", nullptr, &render_projected_map_json_body},
    Implementation{"render_wrf_map", nullptr, &render_projected_map_body},
    Implementation{"render_wrf_map_json", nullptr, &render_projected_map_json_body},
    Implementation{"list_domains_json", nullptr, &list_domains_json_body},
    Implementation{"render_maps_json", nullptr, &render_maps_json_body},
    Implementation{"sample_point_timeseries_json", nullptr, &sample_point_timeseries_json_body},
    Implementation{"warm_point_timeseries_store_json", nullptr, &warm_point_timeseries_store_json_body},
    Implementation{"sample_point_timeseries_store_json", nullptr, &sample_point_timeseries_store_json_body},
    Implementation{"render_sounding_column", nullptr, &render_sounding_column_body},
    Implementation{"render_sounding_column_json", nullptr, &render_sounding_column_json_body},
    Implementation{"render_glm_lightning_json", nullptr, &render_glm_lightning_json_body},
    Implementation{"render_goes_satellite_json", nullptr, &render_goes_satellite_json_body},
    Implementation{"agent_capabilities_json", &agent_capabilities_json_body, nullptr},
    Implementation{"cli_main", &cli_main_body, nullptr},
};

// The C signature of METH_FASTCALL | METH_KEYWORDS functions.
using FastCallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A METH_NOARGS function is not told which table row it was called for, so the row index is a
// template parameter and each row gets a C function of its own. The template is instantiated for
// rows without a no_arguments body too; method_table chooses by call kind which entry is
// registered.
template <std::size_t I>
PyObject* no_arguments_entry(PyObject*, PyObject*) {
  return run_boundary([] { return kImplementations[I].no_arguments(); });
}

// The index also selects the parameter list. render_projected_map and render_wrf_map share one
// body, yet each is bound against the specification found under its own name.
template <std::size_t I>
PyObject* fast_call_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Lookup, binding and the body all run inside the boundary, because a C++ exception must not
  // unwind through the interpreter's C frames.
  return run_boundary([&] {
    // The pointer is used without a null test: method_table registers a row only when
    // function_table() holds the same name, so Python reaches this entry only for names in the
    // table.
    const auto* function = ombrix_python::find_function(kImplementations[I].name);
    const CallArguments bound(*function, args, nargs, kwnames);
    return kImplementations[I].fast_call(bound);
  });
}

// The pack expands in index order, so element i is the entry for kImplementations[i]. method_table
// relies on this shared index.
template <std::size_t... I>
constexpr auto no_arguments_entries(std::index_sequence<I...>) {
  return std::array<PyCFunction, sizeof...(I)>{&no_arguments_entry<I>...};
}

template <std::size_t... I>
constexpr auto fast_call_entries(std::index_sequence<I...>) {
  return std::array<FastCallFunction, sizeof...(I)>{&fast_call_entry<I>...};
}

constexpr auto kIndices = std::make_index_sequence<kImplementations.size()>{};

// Method definitions and their documentation texts live as long as the process.
std::vector<PyMethodDef>& method_table() {
  static std::vector<PyMethodDef> methods;
  // A deque leaves its elements in place when it grows at the end. A vector could move the
  // strings, and the ml_doc pointers already stored would dangle.
  static std::deque<std::string> docs;
  // Module creation and add_public_names both come here. The second call must get the finished
  // table, not append every function again.
  if (!methods.empty()) return methods;
  static const auto no_args = no_arguments_entries(kIndices);
  static const auto fast = fast_call_entries(kIndices);
  // The outer loop fixes the order of registration. A function with no matching implementation
  // adds nothing and stays invisible to Python.
  for (const auto& function : ombrix_python::function_table()) {
    for (std::size_t i = 0; i < kImplementations.size(); ++i) {
      if (kImplementations[i].name != function.name) continue;
      docs.push_back(function.text_signature());
      PyMethodDef def{};
      def.ml_name = function.name.data();  // names in the table are NUL-terminated literals
      def.ml_doc = docs.back().c_str();
      // The kind in the function table decides the calling convention, so it must agree with the
      // pointer filled in kImplementations: a NoArguments function needs the first one, any other
      // the second. A mismatch would call a null pointer.
      if (function.kind == ombrix_python::CallKind::NoArguments) {
        def.ml_meth = no_args[i];
        def.ml_flags = METH_NOARGS;
      } else {
        // ml_meth has one type for all conventions, and the interpreter casts it back according to
        // ml_flags, so pointer and flags must be set as a pair. The step through void (*)() keeps
        // compilers from warning about incompatible function types.
        def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast[i]));
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
      }
      methods.push_back(def);
    }
  }
  // The null name ends the table for the interpreter and for the loop in add_public_names.
  methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  return methods;
}

// The size of -1 says that the module keeps its state in globals. The method pointer stays null
// here until PyInit_ombrix sets it.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "ombrix", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// __all__ lists the registered functions in table order.
bool add_public_names(PyObject* module) {
  PyObject* names = PyList_New(0);
  if (names == nullptr) return false;
  for (const PyMethodDef& def : method_table()) {
    if (def.ml_name == nullptr) break;
    PyObject* name = PyUnicode_FromString(def.ml_name);
    // PyList_Append takes its own reference, so the one held here is released on success and on
    // failure. Py_XDECREF covers a name that was never created.
    if (name == nullptr || PyList_Append(names, name) != 0) {
      Py_XDECREF(name);
      Py_DECREF(names);
      return false;
    }
    Py_DECREF(name);
  }
  // PyModule_AddObjectRef does not steal the reference, so names is released whatever the outcome.
  const bool added = PyModule_AddObjectRef(module, "__all__", names) == 0;
  Py_DECREF(names);
  return added;
}

}  // namespace
}  // namespace ombrix_module

PyMODINIT_FUNC PyInit_ombrix() {
  using namespace ombrix_module;
  // PyModule_Create reads m_methods, so this comes first. The vector is not changed after it is
  // built, which keeps data() valid.
  g_module.m_methods = method_table().data();
  if (!create_panic_exception_type()) return nullptr;
  PyObject* module = PyModule_Create(&g_module);
  if (module == nullptr) return nullptr;
  // On failure the half-built module is released, and the null return makes the import raise the
  // pending Python error.
  if (!add_public_names(module) || PyModule_AddObjectRef(module, "PanicException", panic_exception_type()) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
