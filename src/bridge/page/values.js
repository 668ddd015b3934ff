// Values of process messages as the engine encodes them: null, booleans, strings, {i: int},
// {d: double}, {l: list}, {m: dictionary}. DzBridge.int and DzBridge.double make typed numbers,
// which keep their type when sent back.
const INT_MIN = -2147483648, INT_MAX = 2147483647;
class TypedNumber {
  constructor(type, value) {
    this.type = type;
    this.value = value;
    O.freeze(this);
  }
  valueOf() { return this.value; }
  toJSON() { return this.value; }
}
const makeInt = (v) => {
  const n = Number(v);
  if (!isInteger(n) || n < INT_MIN || n > INT_MAX)
    throw new RangeError('DzBridge.int: ' + String(v) + ' is not a 32-bit integer');
  return new TypedNumber('int', n);
};
const makeDouble = (v) => new TypedNumber('double', Number(v));
const encodeDouble = (d) => {
  if (d !== d) return { d: 'NaN' };
  if (d === Infinity) return { d: 'Infinity' };
  if (d === -Infinity) return { d: '-Infinity' };
  return { d: d };
};
const encodeNumber = (n) =>
    isInteger(n) && n >= INT_MIN && n <= INT_MAX ? { i: n === 0 ? 0 : n } : encodeDouble(n);
const encode = (v, depth, seen) => {
  if (v === null || v === undefined) return null;
  switch (typeof v) {
    case 'boolean': return v;
    case 'string': return wellFormed(v);
    case 'number': return encodeNumber(v);
    case 'bigint': return encodeNumber(Number(v));
    case 'function':
    case 'symbol': return null;
  }
  if (v instanceof TypedNumber) return v.type === 'int' ? { i: v.value } : encodeDouble(v.value);
  if (depth > 64) throw new RangeError('DzBridge: values nested too deeply');
  if (seen.has(v)) throw new TypeError('DzBridge: a value cannot contain itself');
  seen.add(v);
  try {
    if (isArray(v)) {
      const l = [];
      for (let i = 0; i < v.length; ++i) l.push(encode(v[i], depth + 1, seen));
      return { l: l };
    }
    if (typeof v.toJSON === 'function') return encode(v.toJSON(), depth + 1, seen);
    const m = {};
    for (const k of keysOf(v)) setOwn(m, wellFormed(k), encode(v[k], depth + 1, seen));
    return { m: m };
  } finally {
    seen.delete(v);
  }
};
const encodeArgs = (args) => {
  const out = [];
  for (const a of args) out.push(encode(a, 0, new SetC()));
  return out;
};
const decodeDouble = (d) => {
  if (d === 'NaN') return NaN;
  if (d === 'Infinity') return Infinity;
  if (d === '-Infinity') return -Infinity;
  return typeof d === 'number' ? d : NaN;
};
// |typed|: ints and doubles stay TypedNumber, so that sending them back keeps their types.
const decode = (j, typed) => {
  if (j === null || typeof j !== 'object') return j === undefined ? null : j;
  if (hasOwn(j, 'i')) return typed ? new TypedNumber('int', j.i) : j.i;
  if (hasOwn(j, 'd')) {
    const d = decodeDouble(j.d);
    return typed ? new TypedNumber('double', d) : d;
  }
  if (hasOwn(j, 'l') && isArray(j.l)) return j.l.map((x) => decode(x, typed));
  if (hasOwn(j, 'm') && j.m && typeof j.m === 'object') {
    const o = {};
    for (const k of keysOf(j.m)) setOwn(o, k, decode(j.m[k], typed));
    return o;
  }
  return null;
};
