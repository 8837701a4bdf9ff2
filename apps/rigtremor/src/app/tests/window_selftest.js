// rigtremor in its window (--selftest): the page bridge against the real configuration.
const api = window.__RT__;
t.check('version', (await api.invoke('app.version')) === '0.10.2');
t.check('title', (await api.invoke('window.title')) === 'TarvikHaptics RigTremor Zezuvoz');
const size = await api.invoke('window.inner_size');
t.check('inner size', size.width === 1360 && size.height === 1285, size);
const position = await api.invoke('window.outer_position');
t.check('position', position.x === 20 && position.y === 20, position);
let refused = null;
try { await api.invoke('window.set_title', { title: 'x' }); } catch (error) { refused = error; }
t.check('refused operation', String(refused).startsWith('window.set_title not allowed (window main)'), refused);
let rejected = null;
try { await api.invoke('get_game_id', {}); } catch (error) { rejected = error; }
t.check('command rejection', typeof rejected === 'string' && rejected.length > 0, rejected);
