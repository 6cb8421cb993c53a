import inspect
import json

import ombrix
import pytest


def test_registered_functions_keep_table_order_and_signatures():
    names = list(ombrix.__all__)
    table = [
        "workspace_name", "list_models_json", "resolve_urls_json", "latest_run_json",
        "available_forecast_hours_json", "probe_sources_json", "agent_capabilities_json",
        "list_domains_json", "render_maps_json", "render_glm_lightning_json",
        "render_goes_satellite_json", "sample_point_timeseries_json",
        "warm_point_timeseries_store_json", "sample_point_timeseries_store_json", "cli_main",
    ]
    assert names[:3] == table[:3]
    assert [n for n in table if n in names] == [n for n in names if n in table]
    for name in names:
        assert getattr(ombrix, name).__module__ == "ombrix"
    assert str(inspect.signature(ombrix.resolve_urls_json)) == "(model, date, hour, forecast_hour, product=None)"
    assert ombrix.resolve_urls_json.__doc__ is None


def test_list_models_json_lists_the_five_models_in_order():
    models = json.loads(ombrix.list_models_json())
    assert [m["id"] for m in models] == ["Hrrr", "Gfs", "EcmwfOpenData", "RrfsA", "WrfGdex"]
    assert list(models[0]) == ["id", "description", "default_product", "cycle_hours_utc",
                               "max_forecast_hour", "sources"]
    assert [s["id"] for s in models[0]["sources"]] == ["Nomads", "Aws", "Google", "Azure"]
    assert list(models[0]["sources"][0]) == ["id", "idx_available", "priority", "max_age_hours", "notes"]
    ecmwf = models[2]["sources"]
    assert len(ecmwf) == 1 and ecmwf[0]["idx_available"] is False and ecmwf[0]["max_age_hours"] is None
    assert models[4]["max_forecast_hour"] == 0


def test_resolve_urls_json_lists_hrrr_sources_in_priority_order():
    urls = json.loads(ombrix.resolve_urls_json("hrrr", "20240601", 6, 3))
    assert [u["source"] for u in urls] == ["Nomads", "Aws", "Google", "Azure"]
    assert [list(u) for u in urls] == [["source", "grib_url", "idx_url"]] * 4
    for u in urls:
        assert u["grib_url"].endswith("hrrr.20240601/conus/hrrr.t06z.wrfsfcf03.grib2")
    assert [u["idx_url"] for u in urls[:3]] == [u["grib_url"] + ".idx" for u in urls[:3]]
    assert urls[3]["idx_url"] is None
    assert ombrix.resolve_urls_json("hrrr", "20240601", 6, 3, product=None) == \
        ombrix.resolve_urls_json(model="hrrr", date="20240601", hour=6, forecast_hour=3)
    assert "wrfprs" in json.loads(ombrix.resolve_urls_json(" HRRR ", "20240601", 6, 3, "prs"))[0]["grib_url"]


def test_base_address_override_from_the_environment(monkeypatch):
    monkeypatch.setenv("OMBRIX_BASE_URL_HRRR_AWS", "http://127.0.0.1:8999/")
    urls = json.loads(ombrix.resolve_urls_json("hrrr", "20240601", 6, 3))
    assert urls[1]["grib_url"] == "http://127.0.0.1:8999/hrrr.20240601/conus/hrrr.t06z.wrfsfcf03.grib2"
    assert urls[0]["grib_url"].startswith("https://nomads.ncep.noaa.gov/")


@pytest.mark.parametrize(
    "args, kind, text",
    [
        (("hrrr", "20240230", 6, 3), ValueError, "invalid cycle date '20240230', expected YYYYMMDD"),
        (("hrrr", "2024-06-01", 6, 3), ValueError, "invalid cycle date '2024-06-01', expected YYYYMMDD"),
        ((" NAM ", "20240601", 6, 3), ValueError, "unknown model 'nam'"),
        (("hrrr", "20240601", 24, 3), ValueError, "invalid cycle hour 24, expected 0..23"),
        (("hrrr", "20240601", 6, 1000), ValueError, "invalid forecast hour 1000"),
        (("rrfs-a", "20240601", 6, 3, "prs-ak-x"), RuntimeError,
         "unsupported product 'prs_ak_x' for model 'rrfs-a'"),
        (("ecmwf", "20240601", 0, 147), RuntimeError,
         "unsupported forecast hour '147' for model 'ecmwf-open-data' cycle '00z': 00/12z open-data runs "
         "expose 3-hourly steps to 144h, then 6-hourly steps to 360h"),
    ],
)
def test_resolve_urls_json_errors(args, kind, text):
    with pytest.raises(kind) as raised:
        ombrix.resolve_urls_json(*args)
    assert type(raised.value) is kind
    assert str(raised.value) == text


@pytest.mark.parametrize(
    "call, kind, text",
    [
        (lambda: ombrix.resolve_urls_json("hrrr"), TypeError,
         "resolve_urls_json() missing 3 required positional arguments: 'date', 'hour', and 'forecast_hour'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601"), TypeError,
         "resolve_urls_json() missing 2 required positional arguments: 'hour' and 'forecast_hour'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6), TypeError,
         "resolve_urls_json() missing 1 required positional argument: 'forecast_hour'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6, 3, "sfc", 1), TypeError,
         "resolve_urls_json() takes from 4 to 5 positional arguments but 6 were given"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6, 3, x=1), TypeError,
         "resolve_urls_json() got an unexpected keyword argument 'x'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6, 3, model="gfs"), TypeError,
         "resolve_urls_json() got multiple values for argument 'model'"),
        (lambda: ombrix.resolve_urls_json(1, "20240601", 6, 3), TypeError,
         "argument 'model': 'int' object cannot be converted to 'str'"),
        (lambda: ombrix.resolve_urls_json("hrrr", b"20240601", 6, 3), TypeError,
         "argument 'date': 'bytes' object cannot be converted to 'str'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6, 3, product=7), TypeError,
         "argument 'product': 'int' object cannot be converted to 'str'"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6.0, 3), TypeError,
         "argument 'hour': 'float' object cannot be interpreted as an integer"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 300, 3), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", -1, 3), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: ombrix.resolve_urls_json("hrrr", "20240601", 6, 65536), OverflowError,
         "out of range integral type conversion attempted"),
    ],
)
def test_argument_binding_errors(call, kind, text):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == text


def test_integer_beyond_the_platform_range_raises_the_interpreters_overflow_error():
    with pytest.raises(OverflowError):
        ombrix.resolve_urls_json("hrrr", "20240601", 2**80, 3)


def test_functions_without_parameters_refuse_arguments():
    with pytest.raises(TypeError):
        ombrix.list_models_json(1)
    with pytest.raises(TypeError):
        ombrix.workspace_name(x=1)


def test_panic_exception_is_not_an_exception():
    assert issubclass(ombrix.PanicException, BaseException)
    assert not issubclass(ombrix.PanicException, Exception)
