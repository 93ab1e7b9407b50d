export { SizeAndSpeed } from './SizeAndSpeed';
export * from './sizeSpeed';
