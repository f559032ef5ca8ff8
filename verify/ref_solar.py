"""Independent reference for the solar and calendar model.

Sun position, sunrise/sunset, solstices/equinoxes and daylight-saving rules,
written from the published formulas (the NOAA solar calculator chain and
Meeus, Astronomical Algorithms, ch. 27) without reference to the C++ code.
Date-times are floats counting days since 1899-12-30.
"""

import datetime
import math

EPOCH = datetime.date(1899, 12, 30)
DEG = math.pi / 180.0
RAD = 180.0 / math.pi


def serial(d):
    """Day number of a date (days since 1899-12-30)."""
    return float(d.toordinal() - EPOCH.toordinal())


def from_serial_day(n):
    return datetime.date.fromordinal(int(n) + EPOCH.toordinal())


def date_of(dt):
    return from_serial_day(math.floor(dt))


def fmt_datetime(dt):
    """YYYY-MM-DDTHH:MM:SS of a date-time already on a whole second."""
    day = math.floor(dt)
    secs = int(round((dt - day) * 86400.0))
    if secs >= 86400:
        day += 1
        secs -= 86400
    d = from_serial_day(day)
    return "%04d-%02d-%02dT%02d:%02d:%02d" % (d.year, d.month, d.day, secs // 3600,
                                              secs // 60 % 60, secs % 60)


# ---------------------------------------------------------------- daylight saving

# (anchor month, anchor day, weekday to find (Mon=0), direction, extra days back)
DS_START_RULES = [
    (3, 14, 6, -1, 0),   # Second Sunday in March
    (3, 31, 6, -1, 2),   # Friday before last Sunday in March
    (3, 31, 4, -1, 0),   # Last Friday in March
    (3, 31, 6, -1, 0),   # Last Sunday in March
    (4, 1, 6, +1, 0),    # First Sunday in April
    (9, 1, 6, +1, 0),    # First Sunday in September
    (9, 30, 6, -1, 0),   # Last Sunday in September
    (10, 1, 6, +1, 0),   # First Sunday in October
    (11, 1, 6, +1, 0),   # First Sunday in November
]
DS_END_RULES = [
    (1, 15, 6, +1, 0),   # Third Sunday in January
    (3, 22, 6, +1, 0),   # Fourth Sunday in March
    (4, 1, 6, +1, 0),    # First Sunday in April
    (10, 31, 4, -1, 0),  # Last Friday in October
    (10, 31, 6, -1, 0),  # Last Sunday in October
    (11, 1, 6, +1, 0),   # First Sunday in November
]
DS_START_NAMES = [
    "Second Sunday in March", "Friday before last Sunday in March",
    "Last Friday in March", "Last Sunday in March", "First Sunday in April",
    "First Sunday in September", "Last Sunday in September",
    "First Sunday in October", "First Sunday in November",
]
DS_END_NAMES = [
    "Third Sunday in January", "Fourth Sunday in March", "First Sunday in April",
    "Last Friday  in October", "Last Sunday in October", "First Sunday in November",
]


def rule_day(rule, year):
    month, day, weekday, direction, back = rule
    d = datetime.date(year, month, day)
    while d.weekday() != weekday:
        d += datetime.timedelta(days=direction)
    return d - datetime.timedelta(days=back)


def is_daylight_saving(dt, ds_start, ds_end):
    """Whether daylight saving is in force at local date-time dt."""
    if ds_start is None or ds_end is None or ds_start < 0 or ds_end < 0:
        return False
    if ds_start > 8 or ds_end > 5:
        return False
    year = date_of(dt).year
    s = serial(rule_day(DS_START_RULES[ds_start], year))
    e = serial(rule_day(DS_END_RULES[ds_end], year))
    if e > s:
        return s <= dt < e
    if e < s:
        return dt >= s or dt < e
    return True


# ---------------------------------------------------------------- the NOAA chain

def jc(jd):
    return (jd - 2451545.0) / 36525.0


def jd_from_jc(t):
    return t * 36525.0 + 2451545.0


def mean_anomaly(t):
    return 357.52911 + t * (35999.05029 - 0.0001537 * t)


def eccentricity(t):
    return 0.016708634 - t * (0.000042037 + 0.0000001267 * t)


def mean_long(t):
    l0 = 280.46646 + t * (36000.76983 + 0.0003032 * t)
    while l0 > 360.0:
        l0 -= 360.0
    while l0 < 0.0:
        l0 += 360.0
    return l0


def eq_of_center(t):
    m = mean_anomaly(t) * DEG
    return (math.sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t))
            + math.sin(2 * m) * (0.019993 - 0.000101 * t)
            + math.sin(3 * m) * 0.000289)


def apparent_long(t):
    true_long = mean_long(t) + eq_of_center(t)
    return true_long - 0.00569 - 0.00478 * math.sin((125.04 - 1934.136 * t) * DEG)


def obliquity(t):
    e0 = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0
    return e0 + 0.00256 * math.cos((125.04 - 1934.136 * t) * DEG)


def declination(t):
    return RAD * math.asin(math.sin(obliquity(t) * DEG) * math.sin(apparent_long(t) * DEG))


def eq_of_time(t):
    eps = obliquity(t)
    l0 = mean_long(t) * DEG
    e = eccentricity(t)
    m = mean_anomaly(t) * DEG
    y = math.tan(eps * DEG / 2.0) ** 2
    big_e = (y * math.sin(2 * l0) - 2 * e * math.sin(m)
             + 4 * e * y * math.sin(m) * math.cos(2 * l0)
             - 0.5 * y * y * math.sin(4 * l0) - 1.25 * e * e * math.sin(2 * m))
    return 4.0 * RAD * big_e


def calc_sun(dt, lat, lon, zone, ds_start=None, ds_end=None):
    """(altitude, azimuth) in degrees at local clock date-time dt."""
    if is_daylight_saving(dt, ds_start, ds_end):
        dt -= 3600.0 / 86400.0
    jd = dt + 2415018.5
    t = (jd - zone / 24.0 - 2451545.0) / 36525.0
    eqt = eq_of_time(t)
    dec = declination(t)
    fix = eqt + 4.0 * lon - 60.0 * zone
    tst = (dt - math.floor(dt)) * 1440.0 + fix
    while tst > 1440.0:
        tst -= 1440.0
    ha = tst / 4.0 - 180.0
    if ha < -180.0:
        ha += 360.0
    csz = (math.sin(lat * DEG) * math.sin(dec * DEG)
           + math.cos(lat * DEG) * math.cos(dec * DEG) * math.cos(ha * DEG))
    csz = max(-1.0, min(1.0, csz))
    zenith = RAD * math.acos(csz)
    az_denom = math.cos(lat * DEG) * math.sin(zenith * DEG)
    if abs(az_denom) > 0.001:
        az_rad = (math.sin(lat * DEG) * math.cos(zenith * DEG) - math.sin(dec * DEG)) / az_denom
        if abs(az_rad) > 1.0:
            az_rad = -1.0 if az_rad < 0 else 1.0
        az = 180.0 - RAD * math.acos(az_rad)
        if ha > 0.0:
            az = -az
    else:
        az = 180.0 if lat > 0.0 else 0.0
    if az < 0.0:
        az += 360.0
    h = 90.0 - zenith
    if h > 85.0:
        corr = 0.0
    else:
        te = math.tan(h * DEG)
        if h > 5.0:
            corr = 58.1 / te - 0.07 / te ** 3 + 0.000086 / te ** 5
        elif h > -0.575:
            corr = 1735.0 + h * (-518.2 + h * (103.4 + h * (-12.79 + h * 0.711)))
        else:
            corr = -20.774 / te
        corr /= 3600.0
    return 90.0 - (zenith - corr), az


# ---------------------------------------------------------------- sunrise / sunset

def calc_jd(d):
    y, m, day = d.year, d.month, d.day
    if m <= 2:
        y -= 1
        m += 12
    a = math.floor(y / 100)
    b = 2 - a + math.floor(a / 4)
    return math.floor(365.25 * (y + 4716)) + math.floor(30.6001 * (m + 1)) + day + b - 1524.5


def hour_angle_sunrise(lat, dec):
    arg = (math.cos(90.833 * DEG) / (math.cos(lat * DEG) * math.cos(dec * DEG))
           - math.tan(lat * DEG) * math.tan(dec * DEG))
    return math.acos(arg)  # raises ValueError outside [-1, 1]


def sol_noon_utc(t, lon):
    tnoon = jc(jd_from_jc(t) - lon / 360.0)
    noon = 720.0 - 4.0 * lon - eq_of_time(tnoon)
    newt = jc(jd_from_jc(t) - 0.5 + noon / 1440.0)
    return 720.0 - 4.0 * lon - eq_of_time(newt)


def _rise_set_utc(jd, lat, lon, sign):
    t = jc(jd)
    noonmin = sol_noon_utc(t, lon)
    tnoon = jc(jd + noonmin / 1440.0)
    eqt = eq_of_time(tnoon)
    ha = sign * hour_angle_sunrise(lat, declination(tnoon))
    time_utc = 720.0 + 4.0 * (-lon - RAD * ha) - eqt
    newt = jc(jd_from_jc(t) + time_utc / 1440.0)
    eqt = eq_of_time(newt)
    ha = sign * hour_angle_sunrise(lat, declination(newt))
    return 720.0 + 4.0 * (-lon - RAD * ha) - eqt


def sunrise_utc(jd, lat, lon):
    try:
        return _rise_set_utc(jd, lat, lon, 1.0)
    except (ValueError, ZeroDivisionError, OverflowError):
        return 0.0


def sunset_utc(jd, lat, lon):
    try:
        return _rise_set_utc(jd, lat, lon, -1.0)
    except (ValueError, ZeroDivisionError, OverflowError):
        return 1440.0


def sunrise_sunset(d, lat, lon, zone, ds_start=None, ds_end=None):
    """Local clock (sunrise, sunset, adjusted, raw_rise_s, raw_set_s) for date d.

    The times are date-times on whole seconds; the raw values are the
    unrounded seconds after midnight, for judging rounding ties.
    """
    adjusted = False
    if abs(lat) > 89.0:
        lat = 89.0 if lat > 0 else -89.0
        adjusted = True
    jd = calc_jd(d)
    rise = sunrise_utc(jd, lat, lon)
    sset = sunset_utc(jd, lat, lon)
    midnight = serial(d)
    raw_r = (zone * 60.0 + rise) * 60.0
    raw_s = (zone * 60.0 + sset) * 60.0
    shift = 3600 if is_daylight_saving(midnight, ds_start, ds_end) else 0
    r_sec = math.floor(raw_r + 0.5) + shift
    s_sec = math.floor(raw_s + 0.5) + shift
    return (midnight + r_sec / 86400.0, midnight + s_sec / 86400.0, adjusted,
            raw_r + shift, raw_s + shift)


# ---------------------------------------------------------------- key dates

# Meeus, Astronomical Algorithms, Table 27.C
PERIODIC = [
    (485, 324.96, 1934.136), (203, 337.23, 32964.467), (199, 342.08, 20.186),
    (182, 27.85, 445267.112), (156, 73.14, 45036.886), (136, 171.52, 22518.443),
    (77, 222.54, 65928.934), (74, 296.72, 3034.906), (70, 243.58, 9037.513),
    (58, 119.81, 33718.147), (52, 297.17, 150.678), (50, 21.02, 2281.226),
    (45, 247.54, 29929.562), (44, 325.15, 31555.956), (29, 60.93, 4443.417),
    (18, 155.12, 67555.328), (17, 288.79, 4562.452), (16, 198.04, 62894.029),
    (14, 199.76, 31436.921), (12, 95.39, 14577.848), (12, 287.11, 31931.756),
    (12, 320.81, 34777.259), (9, 227.73, 1222.114), (8, 15.45, 16859.074),
]

MARCH, JUNE, SEPTEMBER, DECEMBER = "march", "june", "september", "december"

_JDE0 = {
    DECEMBER: (2451900.05952, 365242.74049, -0.06223, -0.00823, 0.00032),
    MARCH: (2451623.80984, 365242.37404, 0.05169, -0.00411, -0.00057),
    JUNE: (2451716.56767, 365241.62603, 0.00325, 0.00888, -0.00030),
    SEPTEMBER: (2451810.21715, 365242.01767, -0.11575, 0.00337, 0.00078),
}


def key_date(event, year, zone):
    """Local standard date-time of a solstice or equinox."""
    year = min(max(year, 2020), 3000)
    y = (year - 2000) / 1000.0
    c = _JDE0[event]
    jde0 = c[0] + c[1] * y + c[2] * y ** 2 + c[3] * y ** 3 + c[4] * y ** 4
    t = (jde0 - 2451545.0) / 36525.0
    w = 35999.373 * t - 2.47
    dl = 1 + 0.0334 * math.cos(w * DEG) + 0.0007 * math.cos(2 * w * DEG)
    s = sum(a * math.cos((b + cc * t) * DEG) for a, b, cc in PERIODIC)
    jde = jde0 + 0.00001 * s / dl
    shift_min = math.floor(zone * 60.0 + 0.5)
    return jde - 2415018.5 + shift_min * 60.0 / 86400.0


def pickers(year, zone):
    """The eight specific dates: [(date-time value before truncation, checked)]."""
    mar = key_date(MARCH, year, zone)
    jun = key_date(JUNE, year, zone)
    sep = key_date(SEPTEMBER, year, zone)
    dec = key_date(DECEMBER, year, zone)
    nxt = key_date(MARCH, year + 1, zone)
    return [(mar, True), ((mar + jun) / 2, False), (jun, True), ((jun + sep) / 2, False),
            (sep, True), ((sep + dec) / 2, False), (dec, True), ((dec + nxt) / 2, False)]
