import { classInfo, lookup, raceInfo } from './gameData';

// Every class emblem and race portrait, by file stem → built asset address.
const files = import.meta.glob<string>('../assets/icons/*.png', { eager: true, query: '?url', import: 'default' });
const bySlug: Record<string, string> = {};
for (const [path, url] of Object.entries(files)) {
  bySlug[path.slice(path.lastIndexOf('/') + 1, -'.png'.length)] = url;
}

export function classIconUrl(classId: number): string | undefined {
  const info = lookup(classInfo, classId);
  return info ? bySlug[info.icon] : undefined;
}

export function raceIconUrl(raceId: number): string | undefined {
  const info = lookup(raceInfo, raceId);
  return info ? bySlug[info.icon] : undefined;
}
