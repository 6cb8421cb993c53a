// The description functions of the projected-map service: projection,
// geometry, basemap overlays and cross-section requests, each as a `_json`
// form (text in, text out) and an object form (any Python value in, through
// json.dumps; the document back through json.loads). The functions that work
// through the arrays (geometry, overlays, the map) do so without the
// interpreter lock.
#include <array>
#include <bit>
#include <optional>
#include <string>

#include "boundary.hpp"
#include "entries.hpp"
#include "json_module.hpp"
#include "ombrix_python/argument_binding.hpp"
#include "ombrix_python/wrf_render/api.hpp"

namespace ombrix_module {

namespace {

namespace api = ombrix_python::wrf_render::api;
using ombrix_python::PythonError;
using ombrix_python::wrf_render::projection::StridedArrayView;

enum class Form { Json, Object };

[[noreturn]] void refuse_argument(std::string_view param, std::string_view reason) {
  throw PythonError::type_error(ombrix_python::argument_error_text(param, reason));
}

// `module.name` of a type, as CPython spells it in tp_name for extension types.
bool is_numpy_type(PyTypeObject* type, std::initializer_list<std::string_view> names) {
  const std::string_view full = type->tp_name;
  for (const std::string_view name : names) {
    if (full == name) return true;
  }
  return false;
}

// An instance of numpy.ndarray or of a subclass, found through the type's MRO
// so that the module needs no NumPy headers at build time.
bool is_ndarray(PyObject* object) {
  PyObject* mro = Py_TYPE(object)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (is_numpy_type(type, {"numpy.ndarray"})) return true;
  }
  return false;
}

// The array's dtype as NumPy prints it, for messages.
std::string dtype_text(PyObject* array) {
  std::string text = "unknown";
  if (PyObject* dtype = PyObject_GetAttrString(array, "dtype")) {
    if (PyObject* str = PyObject_Str(dtype)) {
      if (const char* utf8 = PyUnicode_AsUTF8(str)) text = utf8;
      Py_DECREF(str);
    }
    Py_DECREF(dtype);
  }
  PyErr_Clear();
  return text;
}

// A read-only view of one float64 NumPy array argument, held for the call.
// Elements in the non-native byte order ('>f8' on this machine) are accepted
// and swapped while copying: they are float64 all the same. The buffer stays
// exported while the work runs without the interpreter lock, so the array's
// memory can be neither resized nor freed meanwhile; it is released with the
// lock held again.
class ArrayArgument {
 public:
  ArrayArgument(const CallArguments& args, std::size_t param) {
    const std::string_view name = args.name(param);
    PyObject* object = args.given(param);
    if (object == nullptr) object = Py_None;
    if (!is_ndarray(object)) {
      refuse_argument(name, ombrix_python::conversion_message(Py_TYPE(object)->tp_name, "numpy.ndarray[float64, 2-D]"));
    }
    // Arrays of objects, datetimes and the like export no buffer: that is a wrong element type too.
    if (PyObject_GetBuffer(object, &buffer_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      refuse_argument(name, "expected a 2-D float64 array, got dtype " + dtype_text(object));
    }
    held_ = true;
    if (buffer_.ndim != 2) {
      refuse_argument(name, "expected a 2-D float64 array, got " + std::to_string(buffer_.ndim) + " dimension(s)");
    }
    const std::string_view format = buffer_.format != nullptr ? buffer_.format : "B";
    const bool native = format == "d" || format == "=d" || format == "@d" ||
                        (std::endian::native == std::endian::little ? format == "<d" : (format == ">d" || format == "!d"));
    const bool swapped = std::endian::native == std::endian::little ? (format == ">d" || format == "!d") : format == "<d";
    if ((!native && !swapped) || buffer_.itemsize != 8) {
      refuse_argument(name, "expected a 2-D float64 array, got dtype " + dtype_text(object));
    }
    view_ = StridedArrayView{static_cast<const std::byte*>(buffer_.buf),
                             static_cast<std::size_t>(buffer_.shape[0]),
                             static_cast<std::size_t>(buffer_.shape[1]),
                             buffer_.strides[0],
                             buffer_.strides[1],
                             swapped};
  }
  ~ArrayArgument() {
    if (held_) PyBuffer_Release(&buffer_);
  }
  ArrayArgument(const ArrayArgument&) = delete;
  ArrayArgument& operator=(const ArrayArgument&) = delete;

  const StridedArrayView& view() const { return view_; }

 private:
  Py_buffer buffer_{};
  bool held_ = false;
  StridedArrayView view_;
};

// A keyword switch: a Python bool or a NumPy boolean scalar; absent gives the default.
bool switch_argument(const CallArguments& args, std::size_t param, bool fallback) {
  PyObject* value = args.given(param);
  if (value == nullptr) return fallback;
  if (!PyBool_Check(value) && !is_numpy_type(Py_TYPE(value), {"numpy.bool", "numpy.bool_"})) {
    refuse_argument(args.name(param), ombrix_python::conversion_message(Py_TYPE(value)->tp_name, "PyBool"));
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw PythonErrorAlreadySet{};
  return truth != 0;
}

PyObject* answer(const std::string& document, Form form) {
  return form == Form::Json ? to_python_str(document) : json_to_python(document);
}

// The specification text of a function without arrays.
std::string spec_text_first(const CallArguments& args, Form form) {
  return form == Form::Json ? std::string(args.text(0)) : python_value_to_json(args.given(0));
}

template <Form F>
PyObject* projection_body(const CallArguments& args) {
  return answer(api::describe_projected_projection_json(spec_text_first(args, F)), F);
}

template <Form F>
PyObject* cross_section_body(const CallArguments& args) {
  return answer(api::normalize_cross_section_request_json(spec_text_first(args, F)), F);
}

// spec, lat, lon, *, switch: arguments converted in order, then the object
// form's specification made into text.
template <Form F, auto Service>
PyObject* surface_body(const CallArguments& args, bool switch_default) {
  std::string text;
  if constexpr (F == Form::Json) text = std::string(args.text(0));
  const ArrayArgument lat(args, 1);
  const ArrayArgument lon(args, 2);
  const bool flag = switch_argument(args, 3, switch_default);
  if constexpr (F == Form::Object) text = python_value_to_json(args.given(0));
  return answer(without_interpreter_lock([&] { return Service(text, lat.view(), lon.view(), flag); }), F);
}

// spec, lat, lon, field, contour_field=None, overlay_field=None, wind_u=None, wind_v=None.
template <Form F>
PyObject* render_body(const CallArguments& args) {
  std::string text;
  if constexpr (F == Form::Json) text = std::string(args.text(0));
  const ArrayArgument lat(args, 1);
  const ArrayArgument lon(args, 2);
  const ArrayArgument field(args, 3);
  std::array<std::optional<ArrayArgument>, 4> optional;
  for (std::size_t i = 0; i < optional.size(); ++i) {
    if (args.object(4 + i) != nullptr) optional[i].emplace(args, 4 + i);
  }
  if constexpr (F == Form::Object) text = python_value_to_json(args.given(0));
  const auto view_of = [](const std::optional<ArrayArgument>& a) {
    return a ? std::optional<StridedArrayView>(a->view()) : std::nullopt;
  };
  const ombrix_python::wrf_render::projection::RenderArrayViews views{
      lat.view(),         lon.view(),         field.view(),       view_of(optional[0]),
      view_of(optional[1]), view_of(optional[2]), view_of(optional[3])};
  return answer(without_interpreter_lock([&] { return api::render_projected_map_json(text, views); }), F);
}

}  // namespace

PyObject* render_projected_map_body(const CallArguments& args) { return render_body<Form::Object>(args); }
PyObject* render_projected_map_json_body(const CallArguments& args) { return render_body<Form::Json>(args); }

PyObject* describe_projected_projection_json_body(const CallArguments& args) {
  return projection_body<Form::Json>(args);
}
PyObject* describe_projected_projection_body(const CallArguments& args) { return projection_body<Form::Object>(args); }

PyObject* describe_projected_geometry_json_body(const CallArguments& args) {
  return surface_body<Form::Json, &api::describe_projected_geometry_json>(args, false);
}
PyObject* describe_projected_geometry_body(const CallArguments& args) {
  return surface_body<Form::Object, &api::describe_projected_geometry_json>(args, false);
}

PyObject* build_projected_basemap_overlays_json_body(const CallArguments& args) {
  return surface_body<Form::Json, &api::build_projected_basemap_overlays_json>(args, true);
}
PyObject* build_projected_basemap_overlays_body(const CallArguments& args) {
  return surface_body<Form::Object, &api::build_projected_basemap_overlays_json>(args, true);
}

PyObject* normalize_cross_section_request_json_body(const CallArguments& args) {
  return cross_section_body<Form::Json>(args);
}
PyObject* normalize_cross_section_request_body(const CallArguments& args) {
  return cross_section_body<Form::Object>(args);
}

}  // namespace ombrix_module
